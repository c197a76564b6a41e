// Loads like any shared object, but has no plug-in entry point.
extern "C" __attribute__((visibility("default"))) int tessaNotAPlugin()
{
    return 1;
}
