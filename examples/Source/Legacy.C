int upper_case_extension;
