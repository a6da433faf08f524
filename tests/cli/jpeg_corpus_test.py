#!/usr/bin/env python3
"""Every real JPEG of the Debian corpus (tools/jpeg_corpus) comes back whole.

  jpeg_corpus_test.py RECOVER BUILD [NAME-FILTER]

Each corpus file that djpeg decodes without a warning is written between random bytes
(fixed seed) on a generated card, at an odd sector or, for every third file, at an offset
off the sector grid, and `RECOVER --no-join` must give back exactly one file for it, equal
to the original byte for byte (bytes after its end marker that nothing points to may be
left off: a note). Files djpeg warns about go on a card of their own, so that they cannot
disturb the others; for them only a clean run is asked. A checked file that fails is run
again alone on a card, and both results are listed. Exit 77 (skip) when the corpus cannot
be fetched.
"""
import concurrent.futures
import csv
import os
import random
import resource
import shutil
import subprocess
import sys

SECTOR = 512
CARD_LIMIT = 48 << 20  # bytes of photos on one card: several cards run side by side
SEED = 20240601


def djpeg(path):
    """'clean', or 'warning'/'error' with djpeg's message."""
    def limits():
        # A decoder-bomb test file asks for gigabytes; it is an error, not the machine's end.
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
    try:
        r = subprocess.run(["djpeg", "-outfile", os.devnull, path], capture_output=True,
                           preexec_fn=limits, timeout=300)
    except subprocess.TimeoutExpired:
        return "error", "djpeg timed out"
    msg = r.stderr.decode(errors="replace").strip().replace("\n", " | ")
    if r.returncode == 0 and not msg:
        return "clean", ""
    return ("warning" if r.returncode in (0, 2) else "error"), msg or "exit %d" % r.returncode


def traits(data):
    """Which of progressive, Exif, Exif thumbnail and MPF a file has."""
    out, i = set(), 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        m = data[i + 1]
        if m == 0xFF:
            i += 1
            continue
        if m in (0xDA, 0xD9):
            break
        length = int.from_bytes(data[i + 2:i + 4], "big")
        seg = data[i + 4:i + 2 + length]
        if m in (0xC2, 0xC6, 0xCA, 0xCE):
            out.add("progressive")
        if m == 0xE1 and seg[:6] == b"Exif\0\0":
            out.add("Exif")
            if b"\xff\xd8\xff" in seg:
                out.add("Exif thumbnail")
        if m == 0xE2 and seg[:4] == b"MPF\0":
            out.add("MPF")
        i += 2 + length
    return out


def mpf_end(data):
    """The furthest byte an MPF index points at (0 without one)."""
    i, end = 2, 0
    while i + 4 <= len(data) and data[i] == 0xFF:
        m = data[i + 1]
        if m == 0xFF:
            i += 1
            continue
        if m == 0xDA or m == 0xD9:
            break
        length = int.from_bytes(data[i + 2:i + 4], "big")
        seg = data[i + 4:i + 2 + length]
        if m == 0xE2 and seg[:4] == b"MPF\0":
            base = i + 8  # offsets count from the TIFF header after "MPF\0"
            t = seg[4:]
            bo = "little" if t[:2] == b"II" else "big"
            u16 = lambda o: int.from_bytes(t[o:o + 2], bo)
            u32 = lambda o: int.from_bytes(t[o:o + 4], bo)
            ifd = u32(4)
            for k in range(u16(ifd) if ifd + 2 <= len(t) else 0):
                e = ifd + 2 + 12 * k
                if u16(e) == 0xB002:  # MP entries: 16 bytes each, size then offset
                    at, count = u32(e + 8), u32(e + 4) // 16
                    for n in range(count):
                        size, off = u32(at + 16 * n + 4), u32(at + 16 * n + 8)
                        if off:
                            end = max(end, base + off + size)
        i += 2 + length
    return end


def layout(files, rng, aligned_every=3):
    """Places files on one card: [(file, offset)] and the card's bytes."""
    card = bytearray(rng.randbytes(SECTOR * (2 * rng.randint(1, 8) + 1)))
    placed = []
    for n, f in enumerate(files):
        gap = SECTOR * rng.randint(1, 6)
        pos = len(card) + gap
        if n % aligned_every == aligned_every - 1:
            pos += rng.randint(1, SECTOR - 1)  # off the sector grid
        elif (pos // SECTOR) % 2 == 0:
            pos += SECTOR  # an odd sector
        card += rng.randbytes(pos - len(card))
        placed.append((f, pos))
        card += f["data"]
    card += rng.randbytes(SECTOR * 4 + (-len(card)) % SECTOR)
    return placed, card


def run_card(recover, work, name, placed, card):
    img, out = os.path.join(work, name + ".img"), os.path.join(work, name + ".out")
    shutil.rmtree(out, ignore_errors=True)
    with open(img, "wb") as f:
        f.write(card)
    r = subprocess.run([recover, "--no-join", img, out], capture_output=True, text=True,
                       errors="replace", timeout=900)
    rows = []
    report = os.path.join(out, "report.csv")
    if os.path.exists(report):
        with open(report, newline="") as f:
            rows = list(csv.DictReader(f))
    for row in rows:
        row["offset"] = int(row["offset"])
        row["path"] = os.path.join(out, row["name"]) if row["name"] else None
    return {"rc": r.returncode, "stderr": r.stderr, "rows": rows, "placed": placed, "name": name}


def judge(f, pos, run):
    """('exact'|'cut'|'other', detail, notes) for one checked file on a card run."""
    data, notes = f["data"], []
    mine = [r for r in run["rows"] if pos <= r["offset"] < pos + len(data)]
    if run["rc"] != 0:
        notes.append("exit code %d" % run["rc"])
    outs = []
    for r in mine:
        body = open(r["path"], "rb").read() if r["path"] and os.path.exists(r["path"]) else b""
        said = [l for l in run["stderr"].splitlines() if r["path"] and r["path"] in l]
        outs.append((r, body, said))
    desc = "; ".join("%s at +%d, %d bytes, report status '%s'%s" % (
        r["name"] or "(no name)", r["offset"] - pos, len(body), r["status"],
        "".join(", stderr: " + s.replace(os.path.dirname(r["path"]) + "/", "") for s in said)) for r, body, said in outs)
    starts = [o for o in outs if o[0]["offset"] == pos]
    if len(starts) != 1 or len(outs) != 1:
        return "other", "original %d bytes; %d outputs: %s" % (
            len(data), len(outs), desc or "none"), notes
    r, body, said = starts[0]
    if not (r["path"] and os.path.exists(r["path"])):
        return "other", "original %d bytes; the report lists %s, which is not there" % (
            len(data), r["name"] or "a file without a name"), notes
    short = any(" is short" in s for s in said) or r["status"] != "kept"
    if int(r["size"]) != len(body):
        notes.append("report size %s, file %d" % (r["size"], len(body)))
    if body == data and not short:
        return "exact", "", notes
    if (body != data and data.startswith(body) and body.endswith(b"\xff\xd9")
            and mpf_end(data) <= len(body) and not short):
        notes.append("%d bytes after the end marker left off" % (len(data) - len(body)))
        return "exact", "", notes
    kind = "cut" if (short or (data.startswith(body) and len(body) < len(data))) else "other"
    if body != data and data.startswith(body):
        desc += ", a prefix of the original"
    elif body.startswith(data):
        desc += ", the original and %d bytes more" % (len(body) - len(data))
    elif body != data:
        diff = next((i for i, (a, b) in enumerate(zip(body, data)) if a != b), min(len(body), len(data)))
        desc += ", differs from byte %d" % diff
    return kind, "original %d bytes; %s" % (len(data), desc), notes


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    recover, build = argv[1], os.path.abspath(argv[2])
    only = argv[3] if len(argv) > 3 else None
    here = os.path.dirname(os.path.abspath(__file__))
    fetcher = os.path.join(here, "..", "..", "tools", "jpeg_corpus", "corpus.py")
    if subprocess.run([sys.executable, fetcher, "fetch", build]).returncode != 0:
        print("SKIP: the JPEG corpus could not be fetched (no network to the Debian mirrors?)")
        return 77
    if not shutil.which("djpeg"):
        print("SKIP: djpeg (libjpeg-turbo-progs) is not installed")
        return 77
    work = os.path.join(build, "jpeg-corpus", "run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    files = []
    with open(os.path.join(build, "jpeg-corpus", "corpus.tsv")) as fh:
        for line in fh:
            local, pkgver, path, sha, size = line.rstrip("\n").split("\t")
            label = pkgver.split("=")[0] + ":" + path
            if only and only not in label:
                continue
            files.append({"local": local, "label": label})
    jobs = max(2, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for f, (state, msg) in zip(files, pool.map(lambda f: djpeg(f["local"]), files)):
            f["djpeg"], f["djpeg_msg"] = state, msg
    for f in files:
        with open(f["local"], "rb") as fh:
            f["data"] = fh.read()
    clean = [f for f in files if f["djpeg"] == "clean"]
    damaged = [f for f in files if f["djpeg"] != "clean"]

    rng = random.Random(SEED)
    cards, batch, size = [], [], 0
    for f in clean:
        if batch and size + len(f["data"]) > CARD_LIMIT:
            cards.append(batch)
            batch, size = [], 0
        batch.append(f)
        size += len(f["data"])
    if batch:
        cards.append(batch)
    layouts = [("card%d" % n,) + layout(b, rng) for n, b in enumerate(cards)]
    if damaged:
        layouts.append(("damaged",) + layout(damaged, rng))
    with concurrent.futures.ThreadPoolExecutor(min(jobs, 4)) as pool:
        runs = list(pool.map(lambda l: run_card(recover, work, *l), layouts))

    results, failures, notes = {"exact": 0, "cut": 0, "other": 0}, [], []
    for run in runs:
        if run["rc"] != 0:
            failures.append("%s: snapwell-recover exit code %d: %s" % (
                run["name"], run["rc"], run["stderr"].strip()[-500:]))
        if run["name"] == "damaged":
            continue
        for f, pos in run["placed"]:
            verdict, detail, fnotes = judge(f, pos, run)
            results[verdict] += 1
            notes += ["%s: %s" % (f["label"], n) for n in fnotes]
            if verdict != "exact":
                solo_placed, solo_card = layout([f], random.Random(SEED), aligned_every=2)
                solo = run_card(recover, work, "solo", solo_placed, solo_card)
                sv, sd, _ = judge(f, solo_placed[0][1], solo)
                failures.append("%s [%s]: %s\n    alone on a card: %s%s" % (
                    f["label"], verdict, detail, sv, (": " + sd) if sd else ""))
    for run in runs:
        if run["name"] != "damaged":
            continue
        for f, pos in run["placed"]:
            got = [r for r in run["rows"] if pos <= r["offset"] < pos + len(f["data"])]
            f["outputs"] = ", ".join("%d bytes at +%d" % (int(r["size"]), r["offset"] - pos)
                                     for r in got) or "none"
    for run in runs:
        spans = [(p, p + len(f["data"])) for f, p in run["placed"]]
        stray = [r for r in run["rows"] if not any(a <= r["offset"] < b for a, b in spans)]
        if stray:
            notes.append("%s: %d outputs start in the random bytes" % (run["name"], len(stray)))
        if run["name"] == "damaged":
            notes.append("damaged card: %d files on it, %d outputs" % (len(spans), len(run["rows"])))

    print("\nnotes:" if notes else "", *notes, sep="\n  ")
    print("files djpeg warns about or rejects (only a clean run asked of them):")
    groups = {}
    for f in damaged:  # many alike (Exif headers without an image) make one line
        groups.setdefault((f["label"].split(":")[0], f["djpeg_msg"]), []).append(f)
    for (pkg, msg), fs in groups.items():
        if len(fs) > 3:
            print("  %d files of %s [%s: %s] outputs: %d" % (len(fs), pkg, fs[0]["djpeg"], msg[:100],
                                                         sum(f.get("outputs", "none") != "none" for f in fs)))
            continue
        for f in fs:
            print("  %s (%d bytes) [%s: %s] outputs: %s" % (f["label"], len(f["data"]), f["djpeg"],
                                                        msg[:100], f.get("outputs", "-")))
    if failures:
        print("\nFAILED:", *failures, sep="\n  ")
    kinds = {}
    for f in clean:
        for t in traits(f["data"]):
            kinds[t] = kinds.get(t, 0) + 1
    print("\nwarning-free files with: " + ", ".join(
        "%s %d" % (k, kinds.get(k, 0)) for k in ("progressive", "Exif", "Exif thumbnail", "MPF")))
    print("jpeg corpus: files %d, warning-free %d, exact %d, cut %d, other %d" % (
        len(files), len(clean), results["exact"], results["cut"], results["other"]))
    return 1 if failures or not clean else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
