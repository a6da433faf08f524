#!/usr/bin/env python3
"""Real-photo JPEG corpus from Debian 12 packages.

  corpus.py fetch BUILD      fetch the files manifest.txt lists into BUILD/jpeg-corpus/
  corpus.py manifest [WORK]  write manifest.txt anew from packages.txt (current versions)

manifest.txt holds one file a line: package=version, path inside the package, sha256 and
size, tab-separated, so every machine tests the same bytes. fetch downloads each package
once with `apt-get download` (the .debs stay in BUILD/jpeg-corpus/debs), extracts only the
listed files with dpkg-deb and checks their hashes; it writes BUILD/jpeg-corpus/corpus.tsv,
one verified file a line (local path, package=version, path, sha256, size). A package whose
version is gone from the archive is taken at its current version and a file whose hash then
differs is left out with a note, so the corpus shrinks instead of failing. fetch exits 0
when at least one file is there, 3 when none could be had (no network, no apt).
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = os.path.join(HERE, "manifest.txt")
PACKAGES = os.path.join(HERE, "packages.txt")
NO_NETWORK = ("Could not connect", "Could not resolve", "Temporary failure resolving",
              "Connection failed", "Connection timed out", "Network is unreachable")
JPEG_EXTS = (".jpg", ".jpeg", ".jpe", ".jfif", ".mpo")
APT_OPTS = ["-o", "APT::Sandbox::User=root", "-o", "Acquire::Retries=0", "-o",
            "Acquire::http::Timeout=20", "-qq"]


def note(msg):
    print("jpeg-corpus: " + msg, file=sys.stderr)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def read_manifest():
    entries = []
    with open(MANIFEST, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            pkgver, path, sha, size = line.rstrip("\n").split("\t")
            entries.append((pkgver, path, sha, int(size)))
    return entries


def read_packages():
    pkgs = []
    with open(PACKAGES, encoding="utf-8") as f:
        for line in f:
            name = line.split("#", 1)[0].strip()
            if name:
                pkgs.append(name)
    return pkgs


_updated = False
_offline = False


def apt_update_once():
    # A fresh machine may have no package lists yet; only root can fetch them. When that
    # fails too, the archive is out of reach and no further package is tried.
    global _updated, _offline
    if _updated or os.geteuid() != 0:
        return False
    _updated = True
    ok = subprocess.run(["apt-get", "update"] + APT_OPTS, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode == 0
    _offline = not ok
    return ok


def find_deb(debdir, name, version=None):
    # apt-get download names files NAME_VERSION_ARCH.deb with ':' in the version as %3a.
    for f in sorted(os.listdir(debdir)):
        if not f.endswith(".deb"):
            continue
        parts = f[:-4].split("_")
        if len(parts) == 3 and parts[0] == name:
            if version is None or parts[1].replace("%3a", ":") == version:
                return os.path.join(debdir, f)
    return None


def download(debdir, name, version=None):
    """The .deb of name (at version, else the candidate), downloaded once; None if unavailable."""
    global _offline
    got = find_deb(debdir, name, version)
    if got:
        return got
    if _offline:
        return None
    spec = name + ("=" + version if version else "")
    for attempt in range(2):
        r = subprocess.run(["apt-get", "download"] + APT_OPTS + [spec], cwd=debdir,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode == 0:
            return find_deb(debdir, name, version) or find_deb(debdir, name)
        if any(w in r.stderr for w in NO_NETWORK):
            _offline = True
            break
        if attempt == 0 and not apt_update_once():
            break
    note("cannot download %s: %s" % (spec, (r.stderr.strip().splitlines() or ["apt-get failed"])[-1]))
    return None


def deb_version(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True, text=True,
                          check=True).stdout.strip()


def extract(deb, dest, paths=None):
    """Extracts the whole package, or only paths (absolute paths inside the package)."""
    os.makedirs(dest, exist_ok=True)
    tar = ["tar", "-x", "-C", dest, "--no-same-owner"]
    with tempfile.NamedTemporaryFile("w", delete=False) as lst:
        for p in paths or []:
            lst.write("." + p + "\n")
    try:
        if paths:
            tar += ["--verbatim-files-from", "-T", lst.name]
        fsys = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        # tar fails for a listed member the package no longer has: the hash check notes it.
        subprocess.run(tar, stdin=fsys.stdout, stderr=subprocess.DEVNULL)
        fsys.stdout.close()
        fsys.wait()
    finally:
        os.unlink(lst.name)


def fetch(build):
    root = os.path.join(build, "jpeg-corpus")
    debdir, filesdir = os.path.join(root, "debs"), os.path.join(root, "files")
    listing, stamp = os.path.join(root, "corpus.tsv"), os.path.join(root, "manifest.sha256")
    want = sha256_of(MANIFEST)
    if os.path.exists(listing) and os.path.exists(stamp) and open(stamp).read().strip() == want:
        with open(listing) as f:
            if all(os.path.exists(l.split("\t", 1)[0]) for l in f):
                print("jpeg-corpus: cached in " + root)
                return 0
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        note("apt-get and dpkg-deb are needed to fetch the corpus")
        return 3
    os.makedirs(debdir, exist_ok=True)
    entries = read_manifest()
    by_pkg = {}
    for e in entries:
        by_pkg.setdefault(e[0], []).append(e)
    verified, skipped = [], 0
    for pkgver, files in sorted(by_pkg.items()):
        name, version = pkgver.split("=", 1)
        deb = download(debdir, name, version)
        if deb is None:
            deb = download(debdir, name)  # the pinned version left the archive: try today's
            if deb is not None:
                note("%s is gone from the archive, trying %s" % (pkgver, deb_version(deb)))
        if deb is None:
            note("skipping the %d files of %s" % (len(files), pkgver))
            skipped += len(files)
            continue
        dest = os.path.join(filesdir, os.path.basename(deb)[:-4])
        missing = [f for f in files if not os.path.exists(dest + f[1])]
        if missing:
            extract(deb, dest, [f[1] for f in missing])
        for _, path, sha, size in files:
            local = dest + path
            if not os.path.isfile(local) or os.path.islink(local):
                note("skipping %s:%s: not in the package" % (pkgver, path))
                skipped += 1
            elif sha256_of(local) != sha:
                note("skipping %s:%s: its sha256 differs" % (pkgver, path))
                skipped += 1
            else:
                verified.append((local, pkgver, path, sha, size))
    with open(listing + ".tmp", "w") as f:
        for v in verified:
            f.write("\t".join(map(str, v)) + "\n")
    os.replace(listing + ".tmp", listing)
    with open(stamp, "w") as f:
        f.write(want + "\n" if not skipped else "partial\n")  # a partial fetch is tried again
    print("jpeg-corpus: %d files in %s (%d skipped)" % (len(verified), root, skipped))
    return 0 if verified else 3


def is_jpeg(path):
    with open(path, "rb") as f:
        return f.read(3) == b"\xff\xd8\xff"


def make_manifest(work):
    debdir = os.path.join(work, "debs")
    os.makedirs(debdir, exist_ok=True)
    seen, lines = set(), []
    for name in read_packages():
        deb = download(debdir, name)
        if deb is None:
            continue
        version = deb_version(deb)
        dest = os.path.join(work, "x", os.path.basename(deb)[:-4])
        shutil.rmtree(dest, ignore_errors=True)
        extract(deb, dest)
        count = 0
        for d, dirs, names in sorted(os.walk(dest)):
            for n in sorted(names):
                local = os.path.join(d, n)
                if (not n.lower().endswith(JPEG_EXTS) or os.path.islink(local)
                        or not os.path.isfile(local) or not is_jpeg(local)):
                    continue
                sha = sha256_of(local)
                if sha in seen:  # the same bytes again (another size folder, another package)
                    continue
                seen.add(sha)
                count += 1
                lines.append("%s=%s\t%s\t%s\t%d\n" % (name, version, local[len(dest):], sha,
                                                      os.path.getsize(local)))
        print("jpeg-corpus: %s=%s: %d files" % (name, version, count))
    with open(MANIFEST, "w", encoding="utf-8") as f:
        f.write("# package=version\tpath in the package\tsha256\tsize (tools/jpeg_corpus/corpus.py manifest)\n")
        f.writelines(lines)
    print("jpeg-corpus: %d files in %s" % (len(lines), MANIFEST))
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "fetch":
        return fetch(os.path.abspath(argv[2]))
    if len(argv) >= 2 and argv[1] == "manifest":
        work = argv[2] if len(argv) >= 3 else tempfile.mkdtemp(prefix="jpeg-corpus-")
        return make_manifest(os.path.abspath(work))
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
