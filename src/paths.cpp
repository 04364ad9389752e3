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
#include <dirent.h>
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

// Opens the data folder, making it (mode 0700, its parents as mkdirs makes them) when
// it is missing. The folder itself may be a link to one elsewhere (a player who moved it
// to another disk); what is in it is never followed. Returns its descriptor, or -1 with
// errno.
int
open_home()
{
	int fd = open(g_home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0 || errno != ENOENT)
		return fd;
	char parent[PATH_MAX];
	int n = snprintf(parent, sizeof parent, "%s", g_home);
	if (n <= 0 || (size_t)n >= sizeof parent) {
		errno = ENAMETOOLONG;
		return -1;
	}
	char *slash = strrchr(parent, '/');
	while (slash && slash > parent && slash[1] == '\0') {  // "data/": the slash is no parent
		*slash = '\0';
		slash = strrchr(parent, '/');
	}
	if (slash && slash != parent) {
		*slash = '\0';
		(void)mkdirs(parent);  // one that cannot be made shows in the mkdir below
	}
	if (mkdir(g_home, 0700) != 0 && errno != EEXIST)
		return -1;
	return open(g_home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Removes what stands at name in the folder dir when it is a symbolic link or anything
// but a regular file with one link: unlinkat removes a link, never what it leads to.
// Returns 1 when the name is free now (or was), 0 when what is there stays.
static int
clear_name(int dir, const char *name)
{
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT;
	if (S_ISREG(st.st_mode) && st.st_nlink == 1)
		return 0;
	return unlinkat(dir, name, 0) == 0 || errno == ENOENT;
}

// Opens the logs folder: "logs" in the data folder, never through a link. A link there
// (to another folder, say) is removed and the folder made anew. Returns its descriptor,
// or -1 with errno.
int
open_logs()
{
	int home = open_home();
	if (home < 0)
		return -1;
	int fd = -1, e = 0;
	for (int again = 0; again < 2; again++) {
		fd = openat(home, "logs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		e = errno;
		if (fd >= 0 || again)
			break;
		struct stat st;
		int link = e != ENOENT && fstatat(home, "logs", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
			S_ISLNK(st.st_mode);
		if (e != ENOENT && !link)
			break;  // a file, say: the open's error says why
		if ((link && unlinkat(home, "logs", 0) != 0) ||
			(mkdirat(home, "logs", 0755) != 0 && errno != EEXIST)) {
			e = errno;
			break;
		}
	}
	(void)close(home);
	errno = e;
	return fd;
}

// Opens name in the folder dir for writing from its start, never through a link and
// never emptying what it has not checked: opened with O_NOFOLLOW and without O_TRUNC, a
// regular file with one link is emptied. Anything else at the name (a symbolic or hard
// link, a FIFO, a socket) is removed, and the file made anew with O_CREAT|O_EXCL.
// Returns the descriptor, or -1 with errno, ENXIO when what is there cannot be removed.
int
open_fresh(int dir, const char *name)
{
	for (int fresh = 0; fresh < 2; fresh++) {
		int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | (fresh ? O_EXCL : 0);
		int fd = open_regular(dir, name, flags, 0644);
		struct stat st;
		if (fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink == 1) {
			if (ftruncate(fd, 0) == 0)
				return fd;
			int e = errno;
			(void)close(fd);
			errno = e;
			return -1;
		}
		if (fd >= 0)
			(void)close(fd);  // a hard link: the file is someone's elsewhere too
		else if (errno != ELOOP && errno != ENXIO && errno != EEXIST && errno != EISDIR)
			return -1;  // no room, no right: the system's reason
		if (fresh || !clear_name(dir, name))
			break;
	}
	errno = ENXIO;
	return -1;
}

// Whether the data folder holds anything but the claim's lock: a missing or empty one,
// as the claim leaves it, is a first-time setup. Something else in its place (a file)
// is there all the same.
int
home_in_use()
{
	int home = open(g_home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (home < 0)
		return errno != ENOENT;
	alignas(struct dirent64) static char entries[4096];  // read a buffer's worth at a time
	int used = 0;
	for (ssize_t n; !used && (n = getdents64(home, entries, sizeof entries)) > 0;) {
		for (ssize_t at = 0; !used && at < n;) {
			const auto *e = reinterpret_cast<const struct dirent64 *>(entries + at);
			used = strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
				strcmp(e->d_name, LOCK_NAME) != 0;
			at += e->d_reclen;
		}
	}
	(void)close(home);
	return used;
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
// the launcher ends, on a lock file that no other account can open, plant or remove:
// mode 0600, never followed through a link, of the user's own. It lives in the data
// folder (made for it, 0700), which every spelling of the folder meets. Where the
// folder cannot hold it, locks named from the folder's canonical path are taken in
// $XDG_RUNTIME_DIR and in a private folder of the user's own under /tmp, both: a
// desktop's launcher and a terminal's may not agree on that variable. Where no lock
// can be made safely, nothing is built or played.

// The lock file of the data folder home: which 0 in it, 1 in the runtime folder (none
// without one), 2 in the private folder under /tmp.
int
claim_path(const char *home, int which, char *out, size_t size)
{
	char real[PATH_MAX];
	if (!canonical(home, real, sizeof real))
		return 0;
	int n;
	if (which == 0) {
		n = snprintf(out, size, "%s/%s", strcmp(real, "/") ? real : "", LOCK_NAME);
	} else {
		unsigned long long h = 14695981039346656037ull;  // FNV-1a of the path
		for (const char *c = real; *c; c++)
			h = (h ^ (unsigned char)*c) * 1099511628211ull;
		const char *run = getenv("XDG_RUNTIME_DIR");
		if (which == 2)
			n = snprintf(out, size, "/tmp/brackenfold-%u/%016llx.lock", (unsigned)geteuid(), h);
		else if (run && run[0] == '/')
			n = snprintf(out, size, "%s/brackenfold-%016llx.lock", run, h);
		else
			return 0;
	}
	return n > 0 && (size_t)n < size;
}

// Why no lock could be made safely, for the failure screen: the path, and whose it is
// or what the system said.
static char LOCK_WHY[400];

static int
unsafe(const char *path, int err)
{
	// TRANSLATORS: why no lock can be made: %s is a path, then the system's reason.
	snprintf(LOCK_WHY, sizeof LOCK_WHY, tr("%.300s cannot be used: %s."), path, strerror(err));
	return -1;
}

static int
not_yours(const char *path, uid_t uid)
{
	static char strings[16384];  // the entry's texts; more than any real entry holds
	struct passwd pw, *found = nullptr;
	char who[64];
	if (getpwuid_r(uid, &pw, strings, sizeof strings, &found) == 0 && found && pw.pw_name)
		snprintf(who, sizeof who, "%.63s", pw.pw_name);
	else
		// TRANSLATORS: the owner of a file that has no user name, by number.
		snprintf(who, sizeof who, tr("user %u"), (unsigned)uid);
	// TRANSLATORS: why no lock can be made: %s is a path, then the user it belongs to.
	snprintf(LOCK_WHY, sizeof LOCK_WHY, tr("%.300s belongs to %s, not to you."), path, who);
	return -1;
}

// Locks name in the folder dir into *held: 1 claimed, 0 held by another launcher, -1
// not safely (LOCK_WHY says why, naming path). A link or anything but a regular file at
// the name is removed and the lock made anew; a file of another user's is refused.
static int
lock_at(int dir, const char *name, const char *path, int *held)
{
	int fd = open_regular(dir, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600);
	if (fd < 0 && (errno == ELOOP || errno == ENXIO)) {
		struct stat st;
		if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != geteuid())
			return not_yours(path, st.st_uid);  // in a folder shared with others
		if (unlinkat(dir, name, 0) == 0)
			fd = open_regular(dir, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
				0600);
	}
	if (fd < 0)
		return unsafe(path, errno);
	struct stat st;
	int bad = fstat(fd, &st) != 0 ? -1 : st.st_uid != geteuid() ? 1 :
		(st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0 ? -1 : 0;
	if (bad) {
		int e = errno;
		(void)close(fd);
		return bad > 0 ? not_yours(path, st.st_uid) : unsafe(path, e);
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		int e = errno;
		(void)close(fd);
		return e == EWOULDBLOCK ? 0 : unsafe(path, e);
	}
	*held = fd;
	return 1;
}

// Opens a folder that is to hold a lock outside the data folder: a folder, not a link,
// of the user's own, that no one else may enter. The launcher's own (ours) is made so
// when it is missing or open to others; the session's runtime folder is taken only as
// it is. Returns its descriptor, or -1 with LOCK_WHY set.
static int
private_folder(const char *path, int ours)
{
	if (ours && mkdir(path, 0700) != 0 && errno != EEXIST)
		return unsafe(path, errno);
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (fd < 0) {
		int e = errno;
		return lstat(path, &st) == 0 && st.st_uid != geteuid() ? not_yours(path, st.st_uid)
			: unsafe(path, e);
	}
	int bad = fstat(fd, &st) != 0 ? -1 : st.st_uid != geteuid() ? 1 :
		(st.st_mode & 077) && (!ours || fchmod(fd, 0700) != 0) ? -1 : 0;
	if (bad) {
		int e = errno;
		(void)close(fd);
		return bad > 0 ? not_yours(path, st.st_uid) : unsafe(path, (st.st_mode & 077) &&
			!ours ? EPERM : e);
	}
	return fd;
}

// Locks the lock file at path (claim_path's), in the data folder (which 0) or in a
// private folder: as lock_at.
static int
lock(int which, const char *path, int *held)
{
	char dir[PATH_MAX];
	snprintf(dir, sizeof dir, "%s", path);
	char *slash = strrchr(dir, '/');
	if (!slash)
		return unsafe(path, EINVAL);
	*slash = '\0';
	int fd = which == 0 ? open_home() : private_folder(dir, which == 2);
	if (fd < 0)
		return which == 0 ? unsafe(g_home, errno) : -1;
	int r = lock_at(fd, slash + 1, path, held);
	(void)close(fd);
	return r;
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
// when another launcher holds it or no lock can be made safely: the launcher never
// runs unclaimed.
int
claim()
{
	if (CLAIM[0] >= 0 || CLAIM[1] >= 0)
		return 1;
	char path[PATH_MAX];
	int r = claim_path(g_home, 0, path, sizeof path) ? lock(0, path, &CLAIM[0])
		: unsafe(g_home, ENAMETOOLONG);
	for (int which = 1; r < 0 && which <= 2; which++) {
		// The data folder cannot hold it: the runtime folder's and /tmp's, both.
		int k = claim_path(g_home, which, path, sizeof path) ? lock(which, path,
			&CLAIM[which - 1]) : -1;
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
		// TRANSLATORS: %s says which path is at fault and why (a whole sentence). "Try
		// Again" is the button of that screen: write its translation.
		return failure(START_FAILED, tr("No lock can be made to keep a second launcher off the data "
			"folder: %s Nothing is built or played until one can. Mend that and press Try "
			"Again."), LOCK_WHY);
	return 1;
}
