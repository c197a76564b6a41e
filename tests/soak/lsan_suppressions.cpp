// Fontconfig keeps its parsed configuration until the process ends without freeing it; the
// editor's text labels load it. The leak checker would count that as ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
