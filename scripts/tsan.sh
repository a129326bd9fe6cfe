#!/usr/bin/env bash
# ./dev.sh tsan [all]: builds the tsan preset (ThreadSanitizer) and runs every
# unit test and the end-to-end tests whose program writes files through the
# writer's thread in it; with all, every test. Any data race stops the program
# or test that has it, with the report.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The end-to-end tests run: those whose program writes files through the
# writer's thread, in every way that can end. Members of every method and
# header level, decoding faults in the middle of a member (cut and flipped
# bodies, wrong sizes), failed writes and a full disk, and standard output or
# a link failing around them, and members decoded in pieces on several threads
# (Chunks.). The other end-to-end tests start the program in the same ways, at
# a tenth of a second per start under ThreadSanitizer; "./dev.sh tsan all" runs
# them too (about 8 minutes).
TSAN_E2E_TESTS='^(IoFault\.|Chunks\.|Fixtures/(CutBody|FlippedBits|OrigSize)\.|Manifest/FixtureArchive\.ExtractsEveryMemberAsListed/|Cases/BrokenStdout\.|Cases/PlantedLink\.|Cases/FailingMember\.|EndToEnd\.[A-Za-z]*SideBySide)'
# An interruption: the watcher thread removes the temporary files while the
# workers make them.
TSAN_E2E_TESTS+='|^Signals/Interrupted\.'
# The same while -c writes its new archive.
TSAN_E2E_TESTS+='|^Create\.ASignalDuringTheWriteRemovesTheNewFile$'
# A large member compressed in stretches on several threads, by -c and -r.
TSAN_E2E_TESTS+='|^Create\.TheSameArchiveWhateverTheThreads$'
# Small files compressed side by side by -c, some that cannot be read among them.
TSAN_E2E_TESTS+='|^Create\.ManySmallFilesGiveTheSameArchiveWhateverTheThreads$'
# Members decoded side by side: the faults in the middle of a member and the
# failed writes again, with four threads.
TSAN_THREADS_E2E_TESTS='^(IoFault\.|Fixtures/(CutBody|FlippedBits)\.)'

which=${1:-}
[[ -z $which || $which == all ]] || die "tsan: the only argument is 'all'"
need_packages "${BUILD_PACKAGES[@]}"
build tsan
# ThreadSanitizer's shadow memory makes each test several times larger.
jobs=$(jobs_for 2000)
if [[ $which == all ]]; then
    ctest --preset tsan -j "$jobs"
else
    # The C API's fixtures through every input are single-threaded and
    # many; the ASan run takes them, this one the readers on threads.
    ctest --preset tsan -j "$jobs" -L unit -E '^Manifest/FixtureThroughTheApi\.'
    ctest --preset tsan -j "$jobs" -L e2e -R "$TSAN_E2E_TESTS"
    LHX_TEST_THREADS=4 ctest --preset tsan -j "$jobs" -L e2e -R "$TSAN_THREADS_E2E_TESTS"
fi
