/*
 * Turns a message into a failed Status and exits with it.
 */
#include "fail.h"

#include "messages.h"

void Fail(const std::string& message) { qs::ExitWithFailure(qs::Status::Failure(message)); }
