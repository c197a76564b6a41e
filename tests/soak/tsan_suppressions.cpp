// cairo and pixman are not built with ThreadSanitizer: the atomic operations of their own caches
// (shared between drawing contexts of different threads, safely) are invisible to it and read as
// races. Races in our code are still reported: a suppression matches only stacks through these.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:libcairo.so\nrace:libpixman-1.so\n";
}
