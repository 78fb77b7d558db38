# PackBits and LZW strips, with every window size of the reader and mapped.
add_cli_cases(compressed_cli compressed_cases.py jointcount=jointcount)
add_cli_cases(compressed_cli_window1 compressed_cases.py jointcount=jointcount_w1)
add_cli_cases(compressed_cli_window7 compressed_cases.py jointcount=jointcount_w7)
add_cli_cases(compressed_cli_mapped compressed_cases.py jointcount=jointcount_mapped)
add_cli_cases(compressed_cli_mapped7 compressed_cases.py jointcount=jointcount_mapped7)
