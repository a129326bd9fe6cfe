/*
 * Tests the progress line of a terminal, from its parts up to the meter that draws it. The first
 * tests feed plain values to the functions that format byte counts, build and cut the line, work
 * out the archive's percentage and decide whether a drawing is due. The fixture tests then run a
 * meter on a fake terminal that records what is written and takes its time from a variable, so no
 * test waits. They look at single drawings or at what the recorded text leaves on the screen. An
 * archive is started before its members, and advance adds to the bytes already counted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Progress.h"
#include "TerminalScreen.h"

namespace {

using namespace std::chrono_literals;
using Progress::Clock;

// 64 bits wide, so that products such as 200 * MiB keep the type of the sizes they are passed as.
constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(ProgressByteCount, OneDecimalBelowAHundredOfAUnit) {
    // The unit changes when the value itself reaches 1024, not when its rounded form does, so
    // 1023.7 MiB is shown as "1024 MiB". The decimal goes by the rounded form: 99.94 keeps it,
    // while 99.96 would round to 100.0 and loses it. Plain bytes have no decimal.
    const struct {
        double bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {12 * 1024 + 512, "12.5 KiB"},
        {99.94 * 1024, "99.9 KiB"},
        {99.96 * 1024, "100 KiB"},  // not "100.0"
        {65.0 * MiB, "65.0 MiB"},
        {300.0 * MiB, "300 MiB"},
        {1023.7 * MiB, "1024 MiB"},
        {1024.0 * MiB, "1.0 GiB"},
        {1.9 * 1024 * MiB, "1.9 GiB"},
        {5.0 * 1024 * 1024 * MiB, "5.0 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(Progress::byteCount(c.bytes), c.shown) << c.bytes;
}

TEST(ProgressLine, CutsThePathFromItsFrontToFitTheWidth) {
    const std::optional<double> rate = 300.0 * MiB;
    // The line may fill one column less than the width. At width 37 that leaves 36: the counts
    // take 19 and the gap 2, so 15 remain for the path, "..." and its last 12 characters. At width
    // 23 the Japanese name has 5 columns after the dots; ".txt" takes 4 and the last stays empty,
    // as the next character needs two. The "\xc2\x9b" literal is split because a hex escape would
    // swallow the "c1" after it.
    const struct {
        std::string path;
        uint64_t done, total;
        std::optional<double> rate;
        size_t columns;
        std::string shown;
        // Has a default so that rows without a percentage can leave it out.
        std::optional<unsigned> archivePercent = std::nullopt;
    } cases[] = {
        {"name", 12 * MiB, 65 * MiB, rate, 80, "name  12.0 MiB of 65.0 MiB  300 MiB/s"},
        {"name", 12 * MiB, 65 * MiB, std::nullopt, 80, "name  12.0 MiB of 65.0 MiB"},
        {"name", 12 * MiB, 65 * MiB, rate, 0, "name  12.0 MiB of 65.0 MiB  300 MiB/s"},  // unknown: 80
        // 37 columns wide: it fits in a width of 38, not of 37.
        {"name", 12 * MiB, 65 * MiB, rate, 38, "name  12.0 MiB of 65.0 MiB  300 MiB/s"},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 38, "dir\\sub\\file.bin  1.0 MiB of 65.0 MiB"},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 37, "...sub\\file.bin  1.0 MiB of 65.0 MiB"},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 36, "...ub\\file.bin  1.0 MiB of 65.0 MiB"},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 26, "...n  1.0 MiB of 65.0 MiB"},
        // No room for a character of the path: the counts alone, cut.
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 25, "1.0 MiB of 65.0 MiB"},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 10, "1.0 MiB o"},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 1, ""},
        {"", 512, 65 * MiB, std::nullopt, 80, "512 B of 65.0 MiB"},
        {"name", 12 * MiB, 65 * MiB, rate, 80, "name  42%  12.0 MiB of 65.0 MiB  300 MiB/s", 42},
        // The percentage belongs to the counts, which are kept whole before the path, and cut last.
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, std::nullopt, 30, "...n  7%  1.0 MiB of 65.0 MiB", 7},
        {"dir\\sub\\file.bin", 1 * MiB, 65 * MiB, rate, 20, "100%  1.0 MiB of 65", 100},
        // Control characters cannot move the cursor; bytes that are no UTF-8 are '?'.
        {"a\nb\x1b[2J", 0, 100, std::nullopt, 80, "a\\x0Ab\\x1B[2J  0 B of 100 B"},
        {"x\xff\xc3", 0, 100, std::nullopt, 80, "x??  0 B of 100 B"},
        {"\xc2\x9b"
         "c1",
         0, 100, std::nullopt, 80, "\\x9Bc1  0 B of 100 B"},
        {"\xed\xb2\x80raw", 0, 100, std::nullopt, 80, "???raw  0 B of 100 B"},  // a raw byte's escape
        // Two columns a character beyond ASCII; never half of one.
        {"表示\\ソ.txt", 0, 100, std::nullopt, 26, "表示\\ソ.txt  0 B of 100 B"},
        {"表示\\ソ.txt", 0, 100, std::nullopt, 25, "...\\ソ.txt  0 B of 100 B"},
        {"表示\\ソ.txt", 0, 100, std::nullopt, 24, "...ソ.txt  0 B of 100 B"},
        {"表示\\ソ.txt", 0, 100, std::nullopt, 23, "....txt  0 B of 100 B"},
    };
    for (const auto& c : cases) {
        const std::string shown = Progress::line(c.path, c.done, c.total, c.rate, c.columns, c.archivePercent);
        EXPECT_EQ(shown, c.shown) << c.path << " in " << c.columns;
        // Holds for every row, whatever text it expects. The last column stays free because a full
        // row can make a terminal wrap, and a carriage return would then no longer lead back to
        // the start of the line.
        EXPECT_LE(Progress::columnsOf(shown), (c.columns == 0 ? 80 : c.columns) - 1) << shown;
    }
}

TEST(ProgressArchivePercent, CountsTheMembersCompressedBytesInStepWithItsDecodedOnes) {
    constexpr uint64_t half = uint64_t{1} << 62;
    const struct {
        uint64_t archiveBytes;
        Progress::ArchivePlace place;
        uint64_t done, total;
        unsigned percent;
    } cases[] = {
        {1000, {0, 500}, 0, 100, 0},
        {1000, {500, 500}, 50, 100, 75},
        {1000, {0, 1000}, 100, 100, 100},
        {1000, {500, 500}, 99, 100, 99},               // whole percent, never rounded up to done
        {1000, {900, 200}, 10, 10, 100},               // a header that claims more than the file holds
        {1000, {300, 0}, 0, 0, 30},                    // an empty member
        {2 * half, {half, half}, half, 2 * half, 75},  // products beyond 64 bits
        {0, {0, 0}, 0, 0, 100},
    };
    // The place reached is the header's offset plus the compressed size scaled by done / total:
    // 500 + 500 * 50 / 100 = 750 of 1000 is 75%. At 99 of 100 it is 995, and 99.5 is cut to 99. A
    // place past the end, such as 900 + 200, is held at 100. A total of 0 adds nothing to the
    // offset, and an archive of 0 bytes counts as done.
    for (const auto& c : cases) {
        EXPECT_EQ(Progress::archivePercent(c.archiveBytes, c.place, c.done, c.total), c.percent)
            << c.place.headerOffset << "+" << c.place.compressedBytes << " of " << c.archiveBytes << ", " << c.done
            << " of " << c.total;
    }
}

TEST(ProgressDrawDue, LargeMembersOrSlowArchivesAtMostTenTimesASecond) {
    // Two conditions have to hold together. The member is larger than 64 MiB or the archive has
    // taken at least 2 s, and nothing was drawn yet or the last drawing is at least 100 ms old.
    // The last row shows that a long pause alone is not enough.
    const struct {
        uint64_t total;
        Clock::duration sinceArchiveStart;
        std::optional<Clock::duration> sinceLastDrawn;
        bool due;
    } cases[] = {
        {64 * MiB + 1, 0s, std::nullopt, true},
        {64 * MiB, 0s, std::nullopt, false},  // larger than 64 MiB, not as large
        {64 * MiB, 1999ms, std::nullopt, false},
        {64 * MiB, 2s, std::nullopt, true},
        {0, 5s, std::nullopt, true},
        {64 * MiB + 1, 0s, 99ms, false},
        {64 * MiB + 1, 0s, 100ms, true},
        {10, 3s, 50ms, false},
        {10, 3s, 150ms, true},
        {10, 1s, 10s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Progress::drawDue(c.total, c.sinceArchiveStart, c.sinceLastDrawn), c.due)
            << c.total << " " << c.sinceArchiveStart.count() << " "
            << (c.sinceLastDrawn ? c.sinceLastDrawn->count() : -1);
    }
}

// A meter on a terminal of `columns` whose clock the test moves.
class ProgressMeter : public testing::Test {
protected:
    // The functions capture the fixture, so a meter must not outlive its test; here each meter is
    // a local of the test body. The width is captured by value and stays fixed for that terminal.
    Progress::Terminal terminal(size_t columns = 60) {
        return {[this](std::string_view text) { written += text; }, [columns] { return columns; },
                [this] { return now; }};
    }
    // Moves only when a test adds to it, so the limits of 100 ms and 2 s can be hit to the
    // millisecond.
    Clock::time_point now{};
    // Collects all output in order, including the carriage returns and blanks that erase a line.
    std::string written;
};

TEST_F(ProgressMeter, DrawsALargeMemberAtMostEveryTenthOfASecondAndErasesIt) {
    // The first advance draws at once, since the member is over 64 MiB and nothing was drawn
    // before. It has no rate because no time has passed. The advance at 99 ms draws nothing but
    // still counts, which is why the next line says 3.0 MiB.
    Progress::Meter meter(terminal());
    meter.startArchive();
    meter.startMember("big.bin", 100 * MiB);
    meter.advance(MiB);
    EXPECT_EQ(written, "\rbig.bin  1.0 MiB of 100 MiB");
    now += 99ms;
    meter.advance(MiB);
    EXPECT_EQ(terminal::drawings(written).size(), 1u);
    now += 1ms;
    meter.advance(MiB);  // 3 MiB in 0.1 s
    EXPECT_EQ(terminal::drawings(written).back(), "big.bin  3.0 MiB of 100 MiB  30.0 MiB/s");
    meter.endMember();
    // The line on the screen is 39 columns wide, so 39 spaces cover it, and the second carriage
    // return puts the cursor back at the start.
    EXPECT_TRUE(written.ends_with("\r" + std::string(39, ' ') + "\r")) << written;
    EXPECT_TRUE(terminal::screenAfter(written).empty());
}

TEST_F(ProgressMeter, SmallMembersOnlyOnceTheArchiveTookTwoSeconds) {
    Progress::Meter meter(terminal());
    meter.startArchive();
    meter.startMember("small", 10);
    now += 1999ms;
    meter.advance(5);
    meter.endMember();
    EXPECT_EQ(written, "");
    // The 2 s run from the start of the archive and not of the member: 1999 ms passed in the first
    // member and 1 ms in this one. After that 1 ms the line still has no rate.
    meter.startMember("next", 10);
    now += 1ms;
    meter.advance(5);
    EXPECT_EQ(written, "\rnext  5 B of 10 B");
    meter.endMember();

    // A new archive starts the count again.
    written.clear();
    meter.startArchive();
    meter.startMember("other", 10);
    now += 1s;
    meter.advance(5);
    EXPECT_EQ(written, "");
}

TEST_F(ProgressMeter, TheTenthOfASecondHoldsAcrossMembers) {
    Progress::Meter meter(terminal());
    meter.startArchive();
    // Past the 2 s limit, so that members of 10 bytes are drawn at all and only the tenth of a
    // second can hold one back.
    now += 5s;
    meter.startMember("one", 10);
    meter.advance(1);
    meter.endMember();
    meter.startMember("two", 10);
    now += 50ms;
    meter.advance(1);
    meter.endMember();
    // The second member comes 50 ms after the first was drawn, so it draws nothing and has nothing
    // to erase. What remains is the first line and the 16 blanks that cover its 16 columns.
    EXPECT_EQ(terminal::drawings(written), (std::vector<std::string>{"one  1 B of 10 B", "                "}));
}

TEST_F(ProgressMeter, AShorterLineBlanksWhatTheLongerLeft) {
    Progress::Meter meter(terminal(60));
    meter.startArchive();
    meter.startMember("dir\\a-rather-long-name.bin", 200 * MiB);
    now += 100ms;
    meter.advance(99 * MiB);
    EXPECT_EQ(terminal::screenAfter(written),
              std::vector<std::string>{"dir\\a-rather-long-name.bin  99.0 MiB of 200 MiB  990 MiB/s"});
    // The rate is the member's average: 99 MiB in 0.1 s gave 990 MiB/s, and 100 MiB in 0.2 s gives
    // 500. "100 MiB" is one character shorter than "99.0 MiB", so a leftover character would show
    // at the end of the line.
    now += 100ms;
    meter.advance(MiB);
    EXPECT_EQ(terminal::screenAfter(written),
              std::vector<std::string>{"dir\\a-rather-long-name.bin  100 MiB of 200 MiB  500 MiB/s"});
    // Starts without an endMember before it, so the long line is still on the screen and the short
    // one has to blank its rest. The bytes and the time for the rate start again: 1 MiB in 0.1 s
    // is 10.0 MiB/s.
    meter.startMember("b", 200 * MiB);
    now += 100ms;
    meter.advance(MiB);
    EXPECT_EQ(terminal::screenAfter(written), std::vector<std::string>{"b  1.0 MiB of 200 MiB  10.0 MiB/s"});
    for (const std::string& drawing : terminal::drawings(written)) EXPECT_LE(drawing.size(), 59u) << drawing;
}

TEST_F(ProgressMeter, ALineShownWhenTheMeterGoesIsErased) {
    {
        // The member is still open when the scope ends, so the erasing has to come from the
        // meter's destructor.
        Progress::Meter meter(terminal());
        meter.startMember("big", 100 * MiB);
        meter.advance(MiB);
    }
    EXPECT_NE(written, "");
    EXPECT_TRUE(terminal::screenAfter(written).empty()) << written;
}

TEST_F(ProgressMeter, ShowsHowFarThroughTheArchiveFileTheMemberIs) {
    Progress::Meter meter(terminal());
    meter.startArchive(200 * MiB);
    lhx::Entry entry;
    entry.directory = std::string("");
    entry.fileName = std::string("big");
    entry.origSize = static_cast<int64_t>(100 * MiB);
    entry.compSize = static_cast<int64_t>(100 * MiB);
    {
        // The header lies at 50 MiB and half of the 100 MiB compressed is done, so the place is 50
        // + 50 = 100 of 200 MiB, or 50%. The inner scope ends this member before the next archive
        // starts.
        Progress::MemberProgress progress(&meter, entry, 50 * MiB);
        progress.advance(50 * MiB);
        EXPECT_EQ(terminal::screenAfter(written), std::vector<std::string>{"big  50%  50.0 MiB of 100 MiB"});
    }
    // A pipe has no size to take a share of.
    written.clear();
    meter.startArchive();
    // The last drawing was made at the same clock time, so without this step the tenth of a second
    // would hold back the one expected below.
    now += 1s;
    Progress::MemberProgress progress(&meter, entry, 50 * MiB);
    progress.advance(50 * MiB);
    EXPECT_EQ(terminal::screenAfter(written), std::vector<std::string>{"big  50.0 MiB of 100 MiB"});
}

TEST_F(ProgressMeter, AFailureLeavingTheMemberErasesTheLine) {
    Progress::Meter meter(terminal());
    lhx::Entry entry;
    entry.directory = std::string("dir\\");
    entry.fileName = std::string("big");
    entry.origSize = static_cast<int64_t>(100 * MiB);
    // Unwinding destroys the MemberProgress before the handler runs, so the line is already gone
    // when the handler looks, although the meter itself lives on. An error message printed there
    // starts on an empty line.
    try {
        Progress::MemberProgress progress(&meter, entry);
        progress.advance(MiB);
        EXPECT_EQ(terminal::screenAfter(written), std::vector<std::string>{"dir\\big  1.0 MiB of 100 MiB"});
        throw std::runtime_error("cut body");
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(terminal::screenAfter(written).empty()) << written;
    }
    // A name that failed to decode is left out until it fails where it always did.
    entry.fileName = lhx::Deferred<std::string>::failed("bad name");
    written.clear();
    now += 1s;
    Progress::MemberProgress progress(&meter, entry);
    // The failed name must not throw here. The path is treated as empty, and the line has the
    // counts alone, without the gap that follows a path.
    progress.advance(MiB);
    EXPECT_EQ(terminal::screenAfter(written), std::vector<std::string>{"1.0 MiB of 100 MiB"});
}

TEST(ProgressMemberProgress, WithoutAMeterNothingHappens) {
    // Nothing is compared: the test passes if neither the constructor, advance nor the destructor
    // throws or uses the null meter.
    lhx::Entry entry;  // not even a name: never asked for
    Progress::MemberProgress progress(nullptr, entry);
    progress.advance(MiB);
}

}  // namespace
