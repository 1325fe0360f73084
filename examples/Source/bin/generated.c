int generated(void) { return 1; }
