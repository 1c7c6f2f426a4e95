// Entry point of the orbisk command line.
int main(int argc, char** argv) { return 0; }
