// sanitize_options.cpp: the sanitizer runtimes' defaults, linked into every binary of a
// BKF_SANITIZE build, so that a test that runs a binary with an environment of its own
// gets the same checks, the leak suppressions included. ASAN_OPTIONS, LSAN_OPTIONS and
// UBSAN_OPTIONS still override the options.

#include <dlfcn.h>

extern "C" {

const char *__asan_default_options();
const char *__lsan_default_options();
const char *__lsan_default_suppressions();
const char *__ubsan_default_options();

const char *
__asan_default_options()
{
	return "strict_string_checks=1:detect_stack_use_after_return=1:"
		"check_initialization_order=1:strict_init_order=1";
}

const char *
__lsan_default_options()
{
	return "print_suppressions=0";
}

// Leaks that LeakSanitizer reports in the libraries under the launcher, not in its own
// code: SDL and its back ends, the X and Wayland client libraries and the font stack
// keep allocations for the life of the process (caches, the display connection, driver
// state that SDL_Quit does not give back). Each line names a library, so a leak that the
// launcher's own code allocates is still reported. Built in rather than read from a
// file, so that a run as another user, or from a checkout that user cannot read, gets
// them too.
const char *
__lsan_default_suppressions()
{
	return
		// The session bus connection that SDL opens for the screen saver and input
		// methods.
		"leak:libdbus-1.so\n"
		// Debian's SDL has no frame pointers: the stack of anything SDL allocates ends
		// in SDL's allocator and can be named only by the library.
		"leak:libSDL2-2.0.so\n"
		// The Wayland client library, libdecor and its cairo plugin (with the fontconfig
		// it draws the title bar with).
		"leak:libwayland-client.so\n"
		"leak:libdecor-0.so\n"
		"leak:libdecor-cairo.so\n"
		"leak:libfontconfig.so\n";
}

// SDL unloads the video drivers and the GL stack it opened (SDL_Quit, SDL_GL_UnloadLibrary)
// before the leak check at exit runs; their allocations would then be reported with no
// library name to suppress them by. Here no library is ever unloaded.
int
dlclose(void *handle)
{
	(void)handle;
	return 0;
}

const char *
__ubsan_default_options()
{
	return "print_stacktrace=1:halt_on_error=1";
}

}
