// paths.cpp: where the launcher keeps and finds things. resolve_dirs() makes the four
// directory strings from the environment; mkdirs(), nearest() and canonical() make and
// name folders; open_regular() opens a file that must be a regular one; claim() takes
// the data folder for this launcher alone. Start reading at resolve_dirs().
//
// Sections: Globals, Directory strings, Files and folders, The claim on the data folder.

#include "launcher.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// [SECTION] Globals -----------------------------------------------------------------

// The installer's share folder and Python when the environment names none; a package of
// another layout than /app builds them in (CMake: BKF_DEFAULT_SHARE, BKF_DEFAULT_PYTHON).
#ifndef BKF_DEFAULT_SHARE
#define BKF_DEFAULT_SHARE "/app/share/brackenfold"
#endif
#ifndef BKF_DEFAULT_PYTHON
#define BKF_DEFAULT_PYTHON "/app/venv/bin/python3"
#endif

char g_share[1024];
char g_python[1024];
char g_home[1024];
char g_logs[1100];
int CLAIM[2] = {-1, -1};

// [SECTION] Directory strings -------------------------------------------------------

// The four directory strings from the environment. A path from outside that does not
// fit its buffer is turned down, never cut: a cut on a "/" names another folder, and a
// cut interpreter path another program. Without HOME the home folder is the user's own
// from the system's user database, never the current directory. Returns 0, with the
// strings turned down left empty and the failure screen set, when one cannot be had.
int
resolve_dirs()
{
	static_assert(sizeof g_logs >= sizeof g_home + sizeof "/logs", "g_logs holds g_home");
	g_share[0] = g_python[0] = g_home[0] = g_logs[0] = '\0';

	const char *home = getenv("BKF_HOME");
	const char *xdg = getenv("XDG_DATA_HOME");
	const char *base, *tail;
	if (home && *home) {
		base = home;
		tail = "";
	} else if (xdg && *xdg) {
		base = xdg;
		tail = "/brackenfold";
	} else {
		base = env_or("HOME", nullptr);
		tail = "/.local/share/brackenfold";
		static char strings[16384];  // the entry's texts; more than any real entry holds
		struct passwd pw, *found = nullptr;
		if (!base && getpwuid_r(getuid(), &pw, strings, sizeof strings, &found) == 0 &&
			found && pw.pw_dir && pw.pw_dir[0] == '/')
			base = pw.pw_dir;
		if (!base)
			// TRANSLATORS: HOME and BKF_HOME are names of settings: keep them as they are.
			return failure(START_FAILED, "%s", tr("No home folder was found: HOME is not set, and the "
				"system has none for this user. Set HOME or BKF_HOME."));
	}
	size_t n = strlen(base) + strlen(tail);
	if (n >= sizeof g_home)
		// TRANSLATORS: BKF_HOME is the name of a setting: keep it as it is.
		return failure(START_FAILED, tr("The path of the data folder is too long: %zu bytes, where the "
			"limit is %zu. Set BKF_HOME to a shorter one."), n, sizeof g_home - 1);
	snprintf(g_home, sizeof g_home, "%s%s", base, tail);
	snprintf(g_logs, sizeof g_logs, "%s/logs", g_home);

	const char *share = env_or("BKF_SHARE", BKF_DEFAULT_SHARE);
	if (strlen(share) >= sizeof g_share)
		return failure(START_FAILED, tr("The path of the app's files (BKF_SHARE) is too long: %zu bytes, "
			"where the limit is %zu."), strlen(share), sizeof g_share - 1);
	snprintf(g_share, sizeof g_share, "%s", share);

	const char *python = env_or("BKF_PYTHON", BKF_DEFAULT_PYTHON);
	if (strlen(python) >= sizeof g_python)
		return failure(START_FAILED, tr("The path of the Python interpreter (BKF_PYTHON) is too long: %zu "
			"bytes, where the limit is %zu."), strlen(python), sizeof g_python - 1);
	snprintf(g_python, sizeof g_python, "%s", python);
	return 1;
}

// [SECTION] Files and folders -----------------------------------------------------

// Opens path (relative to dirfd, or AT_FDCWD) with flags, never blocking on what it
// names, and keeps it only when it is a regular file: a FIFO or a device there would
// hold the launcher, or take what is meant for a file. Returns the descriptor, or -1
// with errno set, ENXIO when path names something other than a regular file.
int
open_regular(int dirfd, const char *path, int flags, mode_t mode)
{
	int fd = openat(dirfd, path, flags | O_NONBLOCK | O_CLOEXEC, mode);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		(void)close(fd);
		errno = ENXIO;
		return -1;
	}
	return fd;
}

// Makes the directory and every missing parent. Returns 0, or the errno of the first
// part that could not be made (a folder that exists is no error), so that a log that
// then cannot be opened can say why. A path longer than PATH_MAX makes nothing.
int
mkdirs(const char *path)
{
	char p[PATH_MAX];
	int n = snprintf(p, sizeof p, "%s", path);
	if (n <= 0)
		return ENOENT;
	if ((size_t)n >= sizeof p)
		return ENAMETOOLONG;
	int err = 0;
	for (char *c = p + 1;; c++) {
		if (*c != '/' && *c)
			continue;
		char end = *c;
		*c = '\0';
		if (mkdir(p, 0755) != 0 && errno != EEXIST && !err)
			err = errno;
		*c = end;
		if (!end)
			return err;
	}
}

// The nearest ancestor of path that exists, path itself included, as it is spelled:
// "." for a relative path none of whose parts exists. Returns 0 when it does not fit.
int
nearest(const char *path, char *out, size_t size)
{
	int n = snprintf(out, size, "%s", path);
	if (n <= 0 || (size_t)n >= size)
		return 0;
	struct stat st;
	while (stat(out, &st) != 0) {
		char *slash = strrchr(out, '/');
		if (!slash) {
			snprintf(out, size, "%s", ".");
			return 1;
		}
		while (slash > out && slash[-1] == '/')
			slash--;  // "a//b": the parent is "a"
		slash[slash == out] = '\0';  // the parent of "/x" is "/"
	}
	return 1;
}

// The absolute path that names path however it is spelled: the real path of its
// nearest existing ancestor, then the rest, with "." and ".." taken as written.
int
canonical(const char *path, char *out, size_t size)
{
	char p[PATH_MAX], real[PATH_MAX], cwd[PATH_MAX];
	int n;
	if (path[0] == '/')
		n = snprintf(p, sizeof p, "%s", path);
	else if (getcwd(cwd, sizeof cwd))
		n = snprintf(p, sizeof p, "%s/%s", cwd, path);
	else
		return 0;
	if (n <= 0 || (size_t)n >= sizeof p)
		return 0;

	size_t cut = (size_t)n;
	for (;;) {
		char keep = p[cut];
		p[cut] = '\0';
		int found = realpath(cut ? p : "/", real) != nullptr;
		p[cut] = keep;
		if (found)
			break;
		if (cut == 0)
			return 0;
		do
			cut--;
		while (cut > 0 && p[cut] != '/');
	}
	n = snprintf(out, size, "%s", real);
	if (n <= 0 || (size_t)n >= size)
		return 0;
	size_t len = (size_t)n;
	for (char *c = p + cut; *c;) {
		while (*c == '/')
			c++;
		char *e = c;
		while (*e && *e != '/')
			e++;
		size_t k = (size_t)(e - c);
		if (k == 2 && c[0] == '.' && c[1] == '.') {
			while (len > 1 && out[len - 1] != '/')
				len--;
			if (len > 1)
				len--;
			out[len] = '\0';
		} else if (k > 0 && !(k == 1 && c[0] == '.')) {
			if (len + (len > 1) + k >= size)
				return 0;
			if (len > 1)
				out[len++] = '/';
			memcpy(out + len, c, k);
			len += k;
			out[len] = '\0';
		}
		c = e;
	}
	return 1;
}

// [SECTION] The claim on the data folder --------------------------------------------

// One launcher per data folder: an exclusive flock() that the kernel releases however
// the launcher ends, on ".<name>.lock" beside the folder, named from its canonical path
// so that every spelling of the folder meets the same lock. Where the parent cannot hold
// it, locks named from that path are taken in /tmp and in $XDG_RUNTIME_DIR, both: a
// desktop's launcher and a terminal's may not agree on that variable.

// The lock file of the data folder home: which 0 beside it, 1 in the runtime folder
// (none without one), 2 in /tmp.
int
claim_path(const char *home, int which, char *out, size_t size)
{
	char real[PATH_MAX];
	if (!canonical(home, real, sizeof real))
		return 0;
	int n;
	if (which == 0) {
		char *slash = strrchr(real, '/');
		if (!slash || !slash[1])
			return 0;  // the root itself has no side to lie beside
		*slash = '\0';
		n = snprintf(out, size, "%s/.%s.lock", real[0] ? real : "", slash + 1);
	} else {
		unsigned long long h = 14695981039346656037ull;  // FNV-1a of the path
		for (const char *c = real; *c; c++)
			h = (h ^ (unsigned char)*c) * 1099511628211ull;
		const char *run = getenv("XDG_RUNTIME_DIR");
		struct stat st;
		if (which == 2)
			n = snprintf(out, size, "/tmp/brackenfold-%u-%016llx.lock", (unsigned)getuid(), h);
		else if (run && run[0] == '/' && stat(run, &st) == 0 && S_ISDIR(st.st_mode))
			n = snprintf(out, size, "%s/brackenfold-%016llx.lock", run, h);
		else
			return 0;
	}
	return n > 0 && (size_t)n < size;
}

// Opens and locks one lock file into *held: 1 claimed, 0 held by another launcher, -1
// the file cannot serve (no room for it, not a regular file of this user's).
static int
lock(const char *path, int *held)
{
	char dir[PATH_MAX];
	snprintf(dir, sizeof dir, "%s", path);
	char *slash = strrchr(dir, '/');
	if (slash && slash != dir) {
		*slash = '\0';
		(void)mkdirs(dir);  // the parents of the data folder, never the folder itself
	}
	int fd = open_regular(AT_FDCWD, path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
		(void)close(fd);
		return -1;
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		int e = errno;
		(void)close(fd);
		return e == EWOULDBLOCK ? 0 : -1;
	}
	*held = fd;
	return 1;
}

static void
unclaim()
{
	for (int &fd : CLAIM)
		if (fd >= 0) {
			(void)close(fd);
			fd = -1;
		}
}

// Claims the data folder for the whole run. Returns 0, with the failure screen set,
// when another launcher holds it; a claim that cannot be made at all (no writable
// place for a lock) lets the launcher go on, with a warning.
int
claim()
{
	if (CLAIM[0] >= 0 || CLAIM[1] >= 0)
		return 1;
	char path[PATH_MAX];
	int r = claim_path(g_home, 0, path, sizeof path) ? lock(path, &CLAIM[0]) : -1;
	for (int which = 1; r < 0 && which <= 2; which++) {
		// Beside the folder there is no room: the runtime folder's and /tmp's, both.
		int k = claim_path(g_home, which, path, sizeof path) ? lock(path, &CLAIM[which - 1])
			: -1;
		if (k == 0) {
			unclaim();
			r = 0;
		}
	}
	if (r == 0)
		// TRANSLATORS: another launcher holds the game's data (its window may be hidden
		// while the game is played). "Try Again" is the button of that screen: write its
		// translation.
		return failure(START_FAILED, "%s", tr("Brackenfold is already running: another "
			"launcher has this game open, or the game is being played. Close it, then "
			"press Try Again."));
	if (CLAIM[0] < 0 && CLAIM[1] < 0)
		fprintf(stderr, "launcher: no lock can be made for %s; another launcher on it "
			"would not be noticed\n", g_home);
	return 1;
}
