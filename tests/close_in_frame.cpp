// close_in_frame.cpp: a library that a window test preloads into the real launcher. The
// first frame the launcher presents once the file $BKF_CLOSE_IN_FRAME exists sends the
// launcher SIGTERM from inside that frame, between the loop's look at the close signals
// and its next wait: the close must end the wait before it begins.

#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

// Loaded into the launcher alone: its children (the installer, the game) do not get it.
__attribute__((constructor)) static void
launcher_only()
{
	(void)unsetenv("LD_PRELOAD");
}

extern "C" void
SDL_RenderPresent(SDL_Renderer *r)
{
	using Present = void (*)(SDL_Renderer *);
	static auto real = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
	real(r);
	const char *flag = getenv("BKF_CLOSE_IN_FRAME");
	if (flag && unlink(flag) == 0)
		(void)raise(SIGTERM);
}
