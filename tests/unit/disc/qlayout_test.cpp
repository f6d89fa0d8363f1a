/*
 * Checks where audio before track 1's INDEX 01 ends up once ApplyQLayout has applied the measured
 * gaps: at the head of track 1 or in a hidden track of its own. Both tests start from the same
 * disc, and the third argument of ApplyQLayout picks the outcome.
 */
#include "disc/qlayout.h"

#include <gtest/gtest.h>

#include <memory>

#include "disc/ripplan.h"

namespace {

// Two audio tracks, track 1's INDEX 01 at 150 with its INDEX 00 at 0.
std::unique_ptr<DiscInfo> HiddenAudioDisc(DiscGaps* gaps) {
    auto info = std::make_unique<DiscInfo>();
    info->trackCount = 2;
    for (uint32_t i = 0; i < 2; ++i) {
        RipTrack& t = info->ripTracks[i];
        t.trackNumber = static_cast<uint8_t>(i + 1);
        t.session = 1;
        t.trackType = TRACK_AUDIO;
        // The end passed here is exclusive: 150 and 2150 give track 1 a lastLba of 2149 and 2000
        // sectors.
        SetRipTrackRange(&t, i ? 2150 : 150, i ? 3650 : 2150);
        gaps->tracks[i].measured = true;
        gaps->tracks[i].index0 = i ? 2150 : 0;
        // Track 2 has equal indexes, so its pregap is empty and only track 1 has one.
        gaps->tracks[i].index1 = i ? 2150 : 150;
    }
    return info;
}

TEST(QLayout, HiddenAudioIsTrackOnesHeadOrItsOwnFile) {
    for (bool redump : {false, true}) {
        SCOPED_TRACE(redump);
        DiscGaps gaps = {};
        auto info = HiddenAudioDisc(&gaps);
        EXPECT_EQ(HiddenAudioSectors(*info, gaps), 150u);
        ApplyQLayout(info.get(), gaps, redump);
        const RipTrack& hidden = info->hiddenTrack;
        const RipTrack& first = info->ripTracks[0];
        EXPECT_EQ(first.lastLba, 2149u);
        if (redump) {
            EXPECT_EQ(hidden.sectors, 0u);
            EXPECT_EQ(first.firstLba, 0u);
        } else {
            EXPECT_EQ(hidden.trackNumber, 0u);
            EXPECT_EQ(hidden.trackType, TRACK_AUDIO);
            EXPECT_EQ(hidden.firstLba, 0u);
            EXPECT_EQ(hidden.lastLba, 149u);
            EXPECT_EQ(hidden.sectors, 150u);
            EXPECT_EQ(first.firstLba, 150u);
        }
    }
}

TEST(QLayout, NoHiddenFileWithoutHiddenAudio) {
    DiscGaps gaps = {};
    auto info = HiddenAudioDisc(&gaps);
    // With both indexes at 0 the pregap has no length.
    gaps.tracks[0].index1 = 0;  // INDEX 01 at LBA 0
    ApplyQLayout(info.get(), gaps, false);
    EXPECT_EQ(info->hiddenTrack.sectors, 0u);
    info->ripTracks[0].trackType = TRACK_MODE1_2352;  // a data track's pregap is no audio
    // The pregap is 150 sectors again, so only the track type rules out a hidden track.
    gaps.tracks[0].index1 = 150;
    ApplyQLayout(info.get(), gaps, false);
    EXPECT_EQ(info->hiddenTrack.sectors, 0u);
}

}  // namespace
