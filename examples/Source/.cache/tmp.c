int tmp;
