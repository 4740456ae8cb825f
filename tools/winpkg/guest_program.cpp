// The guest program a test package installs as "qgstw32.exe": a whole run only needs it to be
// there, as the target of the "qrc" links the setup registers.
int main() {
    return 0;
}
