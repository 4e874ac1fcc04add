// Sanitizer settings baked into every executable of a sanitizer tree, so that ctest, a fuzzer run
// by hand and a debugger session all judge the same way. Environment variables still override.

#ifndef QUORVANE_SANITIZER_FOLDER
 #error "QUORVANE_SANITIZER_FOLDER must name the folder of the suppression files"
#endif

extern "C"
{
    const char* __asan_default_options();
    const char* __lsan_default_options();
    const char* __ubsan_default_options();
    const char* __tsan_default_options();

#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
    const char* __asan_default_options()
    {
        return "detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
               ":allocator_may_return_null=1";
    }

    const char* __lsan_default_options()
    {
        return "suppressions=" QUORVANE_SANITIZER_FOLDER "/lsan.supp:print_suppressions=0";
    }

    const char* __ubsan_default_options()
    {
        return "print_stacktrace=1:halt_on_error=1";
    }
 #endif

 #if __has_feature (thread_sanitizer)
    const char* __tsan_default_options()
    {
        return "suppressions=" QUORVANE_SANITIZER_FOLDER "/tsan.supp:second_deadlock_stack=1:history_size=4";
    }
 #endif
#endif
}
