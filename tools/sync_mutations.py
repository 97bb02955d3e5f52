#!/usr/bin/env python3
"""Mutation harness for the sync property test (core_tst_sync_interleavings).

Plants one fault at a time in a throw-away copy of the tree (the client's sync pass and
controllers, the server's record rules), rebuilds only the property test and the server in
that copy, runs the property test's random schedules with the seeds CI runs, and prints which
faults were caught and after how many seeds. The worktree itself is never written to: the copy
is taken with `git archive` of a revision (HEAD unless --rev) and removed at the end, also when
the run is interrupted.

Run on demand, never in CI (it takes a quarter of an hour or more on a shared machine):
    tools/sync_mutations.py [--rev REV] [--only NAME[,NAME...]] [--seeds N] [--stop-at-first]
                            [--list] [--keep]
Each fault's run goes through all the seeds and counts the failing ones; "seeds needed" is the
seeds run per failing seed.
On a shared machine, $SORVEL_SLOT names a command that each build and test run is handed to (a
wrapper that limits how many builds run at once, for example).
"""

import argparse
import os
import re
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile

SYNC = "src/core/data/sync_service.cpp"
CONTROLLER = "src/core/state/library_controller.cpp"
NOTES = "src/core/state/annotations_controller.cpp"
SERVER_NOTES = "server/annotations.cpp"
SERVER_ARTICLES = "server/article_routes.cpp"

# (name, what the fault does, file, text replaced, replacement). Each text must occur exactly
# once in its file at the revision tested; the harness refuses to run a fault that does not
# apply, rather than report a fault that was never planted as "missed".
MUTATIONS = [
    ("progress-adopted-though-changed",
     "a progress answer replaces a newer position saved while its request was on its way",
     SYNC,
     "            if (article->progress == sent) {",
     "            if (article->progress) {"),
    ("mark-adopted-though-changed",
     "a reading-state answer replaces a newer mark set while its request was on its way",
     SYNC,
     "            if (article->mark == sent) {",
     "            if (article->mark) {"),
    ("record-adopted-though-changed",
     "an annotation answer is adopted although the record changed (or was deleted) meanwhile",
     SYNC,
     "        if (now && syncJsonText(*now) == sentText) {",
     "        if (now) {"),
    ("dirty-cleared-though-changed",
     "the dirty flag of a record is cleared although it changed while its request was away",
     SYNC,
     """        if (now && syncJsonText(*now) == sentText) {
            lib().adoptAnnotation(parts.kind, stored);
            lib().dirtyAnnotations.remove(key);
            touched = true;
        }""",
     """        if (now && syncJsonText(*now) == sentText)
            lib().adoptAnnotation(parts.kind, stored);
        lib().dirtyAnnotations.remove(key);
        touched = true;"""),
    ("pull-overwrites-local-edit",
     "the pull replaces a record changed here and not yet accepted by the server's older one",
     SYNC,
     "        if (!lib().dirtyAnnotations.contains(key) || deleted) {",
     "        if (true) {"),
    ("accepted-progress-unsaved-on-stop",
     "progress and marks the server accepted are not saved when the pass then stops",
     SYNC,
     """    if (touched)
        co_await save();
    if (stopped)
        std::rethrow_exception(stopped);
}

QCoro::Task<> SyncPass::pushAnnotations() {""",
     """    if (stopped)
        std::rethrow_exception(stopped);
    if (touched)
        co_await save();
}

QCoro::Task<> SyncPass::pushAnnotations() {"""),
    ("accepted-records-unsaved-on-stop",
     "annotations the server accepted are not saved when the pass then stops",
     SYNC,
     """    if (touched)
        co_await save();
    if (stopped)
        std::rethrow_exception(stopped);
}

QCoro::Task<> SyncPass::pullAnnotations() {""",
     """    if (stopped)
        std::rethrow_exception(stopped);
    if (touched)
        co_await save();
}

QCoro::Task<> SyncPass::pullAnnotations() {"""),
    ("resent-upload-replaces-article",
     "an upload sent again (its first answer was lost) replaces the article the library holds",
     SYNC,
     "            if (!lib().articles.contains(article->id)) {",
     "            if (true) {"),
    ("mirror-keeps-stale-record",
     "the mirror keeps the article record it has (a CSL edit made elsewhere never arrives)",
     SYNC,
     "            if (!(local->meta == article)) {",
     "            if (false) {"),
    ("progress-edit-unsaved",
     "the controller keeps a saved reading position in memory only",
     CONTROLLER,
     """        article->markDirty = true;
    }
    _notify();
    co_await _saveIgnoringDiskErrors();
}""",
     """        article->markDirty = true;
    }
    _notify();
}"""),
    ("record-marked-after-save",
     "an annotation edit is saved before its key joins the dirty set",
     NOTES,
     """    _lib().dirtyAnnotations.insert(key);
    // Notifies at once (the screens rebuild), then saves and syncs in the background.
    // The save and the sync run on after the command returned.
    runDetached(m_library->persistAndSync(), "Saving the annotations failed");""",
     """    runDetached(m_library->persistAndSync(), "Saving the annotations failed");
    _lib().dirtyAnnotations.insert(key);"""),
    ("excerpt-edit-keeps-old-time",
     "an edited excerpt keeps its previous update time",
     NOTES,
     """    next.updatedAt = _now();
    next.deleted = deleted;
    _lib().excerpts.insert(next.id, next);""",
     """    next.deleted = deleted;
    _lib().excerpts.insert(next.id, next);"""),
    ("server-older-record-wins",
     "the server lets an older annotation record replace a newer one",
     SERVER_NOTES,
     "        if (updatedAt < storedAt || (updatedAt == storedAt && find.textView(1) == data)) {",
     "        if (updatedAt == storedAt && find.textView(1) == data) {"),
    ("server-older-progress-wins",
     "the server lets an older progress or reading state replace a newer one",
     SERVER_ARTICLES,
     "            stored.value(\"updated_at\", int64_t(0)) > incoming[\"updated_at\"].get<int64_t>()) {",
     "            false) {"),
    ("server-pull-skips-tombstones",
     "the server leaves deleted records (tombstones) out of the pull",
     SERVER_NOTES,
     "\"rev > ?2 AND rev <= ?3 ORDER BY rev\"",
     "\"rev > ?2 AND rev <= ?3 AND data NOT LIKE '%\\\"deleted\\\":true%' ORDER BY rev\""),
    ("server-tombstone-keeps-revision",
     "a deletion replaces the record on the server without taking a new revision",
     SERVER_NOTES,
     "\"SET rev = excluded.rev, updated_at = excluded.updated_at, data = excluded.data\"",
     "\"SET rev = CASE WHEN excluded.data LIKE '%\\\"deleted\\\":true%' THEN annotations.rev \"\n"
     "                 \"ELSE excluded.rev END, updated_at = excluded.updated_at, data = excluded.data\""),
    ("server-progress-identity",
     "the server stores a progress or reading state on every article of the account",
     SERVER_ARTICLES,
     "\" = ?1 WHERE id = ?2 AND account_id = ?3\")",
     "\" = ?1 WHERE (id = ?2 OR id <> ?2) AND account_id = ?3\")"),
]

TEST_TARGET = "core_tst_sync_interleavings"


class Harness:
    def __init__(self, args):
        self.args = args
        self.repo = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                                   capture_output=True, text=True).stdout.strip()
        self.slot = os.environ.get("SORVEL_SLOT", "")
        self.work = None

    def cleanup(self):
        if self.work and not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def run(self, command, log, env=None, timeout=None):
        full = ([self.slot] if self.slot else []) + command
        with open(log, "a") as out:
            out.write("$ " + " ".join(command) + "\n")
            out.flush()
            return subprocess.run(full, cwd=self.src, env=env, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode

    def build_env(self):
        # The same ccache settings as scripts/build-env.sh, for this copy.
        env = dict(os.environ)
        script = os.path.join(self.src, "scripts", "build-env.sh")
        dump = subprocess.run(["bash", "-c", f'source "{script}" >/dev/null && env -0'],
                              check=True, capture_output=True, cwd=self.src).stdout
        for entry in dump.split(b"\0"):
            if b"=" in entry:
                key, value = entry.split(b"=", 1)
                env[key.decode()] = value.decode(errors="replace")
        return env

    def prepare(self):
        base = tempfile.gettempdir() if os.path.isdir(tempfile.gettempdir()) else "/tmp"
        self.work = tempfile.mkdtemp(prefix="sorvel-mutations-", dir=base)
        self.src = os.path.join(self.work, "src")
        os.makedirs(self.src)
        archive = subprocess.Popen(["git", "-C", self.repo, "archive", self.args.rev],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", self.src], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise SystemExit(f"git archive {self.args.rev} failed")
        self.log = os.path.join(self.work, "harness.log")
        self.env = self.build_env()
        if self.run(["cmake", "--preset", "ci"], self.log, self.env) != 0:
            raise SystemExit("configuring the copy failed; see " + self.log)

    def build_and_test(self):
        """Rebuilds the test and runs its random schedules with CI's seeds, in one build slot.
        Answers None when the build failed, else (caught, first, failed, note, seconds):
        whether a seed failed, after how many seeds the first did, how many failed (None when
        the run stopped at the first)."""
        env = dict(self.env)
        env["QT_QPA_PLATFORM"] = "offscreen"
        binary = os.path.join(self.src, "build", "ci", "tests", TEST_TARGET)
        mode = "--stop-at-first" if self.args.stop_at_first else "--no-shrink"
        test = [binary, "randomSchedulesKeepEveryEdit", mode]
        if self.args.seeds:
            test += ["--seeds", str(self.args.seeds)]
        out_path = os.path.join(self.work, "test.out")
        built_mark = os.path.join(self.work, "built")
        for path in (out_path, built_mark):
            if os.path.exists(path):
                os.remove(path)
        build = ["cmake", "--build", "--preset", "ci", "--target", TEST_TARGET]
        script = (f"{shlex.join(build)} >> {shlex.quote(self.log)} 2>&1 || exit 1\n"
                  f"touch {shlex.quote(built_mark)}\n"
                  f"{shlex.join(test)}\n")
        try:
            self.run(["bash", "-c", script], out_path, env, timeout=1800)
        except subprocess.TimeoutExpired:
            return None, 0, None, "timed out", 0.0
        if not os.path.exists(built_mark):
            return None
        with open(out_path, errors="replace") as f:
            text = f.read()
        # The test's own clock (the run's, without the build).
        seconds = re.search(r"seeds from \d+: \d+ failed, ([0-9.]+) s", text)
        elapsed = float(seconds.group(1)) if seconds else 0.0
        with open(self.log, "a") as f:
            f.write(text)
        first = re.search(r"(?:CAUGHT by|FAILED) seed (\d+) after (\d+) seeds: (.*)", text)
        if first and self.args.stop_at_first:
            return True, int(first.group(2)), None, first.group(3)[:90], elapsed
        total = re.search(r"(\d+) seeds from \d+: (\d+) failed", text)
        if not total:
            return None, 0, None, "the test did not run to its end (see the log)", elapsed
        failed = int(total.group(2))
        if failed == 0:
            return False, int(total.group(1)), 0, "", elapsed
        return True, int(first.group(2)), failed, first.group(3)[:90], elapsed

    def plant(self, path, old, new):
        full = os.path.join(self.src, path)
        with open(full) as f:
            text = f.read()
        if text.count(old) != 1:
            return None
        with open(full, "w") as f:
            f.write(text.replace(old, new))
        return text

    def restore(self, path, text):
        with open(os.path.join(self.src, path), "w") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rev", default="HEAD", help="revision to test (default HEAD)")
    parser.add_argument("--only", help="comma-separated fault names")
    parser.add_argument("--seeds", type=int, help="seeds per fault (default: CI's)")
    parser.add_argument("--list", action="store_true", help="list the faults and stop")
    parser.add_argument("--keep", action="store_true", help="keep the copy (for a look)")
    parser.add_argument("--stop-at-first", action="store_true",
                        help="end each fault's run at its first failing seed (quicker; the "
                             "seeds needed are then those run until it)")
    args = parser.parse_args()
    chosen = MUTATIONS
    if args.only:
        names = set(args.only.split(","))
        unknown = names - {m[0] for m in MUTATIONS}
        if unknown:
            raise SystemExit("unknown faults: " + ", ".join(sorted(unknown)))
        chosen = [m for m in MUTATIONS if m[0] in names]
    if args.list:
        for name, what, path, _, _ in chosen:
            print(f"{name:36} {path}: {what}")
        return 0

    harness = Harness(args)

    def interrupted(signum, _frame):
        harness.cleanup()
        sys.exit(128 + signum)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)
    rows = []
    try:
        harness.prepare()
        print(f"copy of {args.rev} in {harness.work}; log {harness.log}", flush=True)
        outcome = harness.build_and_test()
        if outcome is None:
            raise SystemExit("the unchanged copy does not build; see " + harness.log)
        caught, seeds, _, note, elapsed = outcome
        print(f"{'(no fault)':36} {'holds' if caught is False else 'FAILS: ' + note} "
              f"({seeds} seeds, {elapsed:.0f} s)", flush=True)
        ci_seeds = seeds
        if caught is not False:
            raise SystemExit("the property test fails without a planted fault: nothing to measure")
        for name, what, path, old, new in chosen:
            original = harness.plant(path, old, new)
            if original is None:
                print(f"{name:36} NOT PLANTED (its text is not in {path} once)", flush=True)
                rows.append((name, None, 0, None))
                continue
            try:
                outcome = harness.build_and_test()
                if outcome is None:
                    print(f"{name:36} DOES NOT BUILD (see the log)", flush=True)
                    rows.append((name, None, 0, None))
                    continue
                caught, first, failed, note, elapsed = outcome
            finally:
                harness.restore(path, original)
            verdict = {True: "caught", False: "MISSED", None: "ERROR"}[caught]
            count = f", {failed} seeds failed" if failed else ""
            print(f"{name:36} {verdict:7} first after {first:4} seeds{count} ({elapsed:4.0f} s)"
                  f"  {note}", flush=True)
            rows.append((name, caught, first, failed))
    finally:
        harness.cleanup()

    # Seeds needed on average: the seeds run per failing seed (CI's seeds / failing seeds);
    # with --stop-at-first, the seeds run until the first failure.
    planted = [r for r in rows if r[1] is not None]
    hits = [r for r in planted if r[1]]
    print()
    print(f"{'fault':36} {'result':8} {'first':>5} {'failed':>7} {'seeds needed':>12}")
    needed = []
    for name, caught, first, failed in rows:
        result = {True: "caught", False: "missed", None: "-"}[caught]
        if caught:
            per_catch = ci_seeds / failed if failed else first
            needed.append(per_catch)
            counted = f"{failed}/{ci_seeds}" if failed else "-"
            print(f"{name:36} {result:8} {first:5} {counted:>7} {per_catch:12.1f}")
        else:
            print(f"{name:36} {result:8} {'-':>5} {'-':>7} {'-':>12}")
    if hits:
        mean = sum(needed) / len(needed)
        print(f"caught {len(hits)} of {len(planted)}; seeds needed on average {mean:.1f}")
    else:
        print(f"caught 0 of {len(planted)}")
    return 0 if len(hits) == len(planted) else 1


if __name__ == "__main__":
    sys.exit(main())
