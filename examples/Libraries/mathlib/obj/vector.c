int stale_copy;
