// An empty program linked with the shared libraries that vn links: its start-up
// is what the dynamic loader and the libraries' own initialisation cost before
// vn's code runs.
int main() { return 0; }
