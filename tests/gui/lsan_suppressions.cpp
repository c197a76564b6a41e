// Fontconfig keeps parsed configuration and cairo keeps font patterns until the process ends
// without freeing them; the leak checker of sanitizer builds would count those as ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
