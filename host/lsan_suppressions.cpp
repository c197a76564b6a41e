// What the leak checker of sanitizer builds must not blame on us: fontconfig, which cairo's text
// brings into the editor, keeps its parsed configuration and font patterns until the process
// ends without freeing them. Linked (as an object, so that it is never dropped) into every
// program that draws the editor: the command-line host, the GUI, editor and LV2 UI tests, the
// soak test and the plug-in fuzzers.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
