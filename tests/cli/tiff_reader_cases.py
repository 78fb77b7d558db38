def cases(fx):
    return []
