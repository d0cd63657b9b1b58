// A program built like the real ones (vl_program), so the tests can read its version back.
int main() { return 0; }
