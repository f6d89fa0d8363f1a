// The APE library on a disc's worth of audio, for bench/ape.sh, which keeps
// the clock:
//   ape_encode make FILE SECTORS              writes SECTORS x 2352 bytes of music-like CD audio
//   ape_encode encode LIBRARY PCM OUT LEVEL   compresses raw CD audio the way the ripper does
//   ape_encode version LIBRARY                prints the library's GetVersionNumber
//
// The music is synthesised, so the file is the same on every machine: tracks
// of 3:42 (twenty to 74 minutes), each in its own key, tempo and style --
// drums, bass, chords (clean, arpeggiated or overdriven), a melody with
// vibrato -- through a stereo room reverb and a limiter, over a tape-like
// noise floor, dithered to 16 bits. Noise or tones alone would make a
// lossless coder look far better or worse than it does on records.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "apecodec/compress_api.h"
#include "conlib/files.h"

namespace {

constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSectorFrames = kSectorBytes / 4;
// 27 sectors are 63,504 bytes, a multiple of four, so a full chunk never splits a stereo sample.
constexpr uint32_t kChunkBytes = 27 * kSectorBytes;  // the ripper's read
// A sector is 588 stereo samples, so 75 pass in a second and 16650 last 222 seconds.
constexpr uint32_t kTrackSectors = 16650;
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// --- the synthesiser ----------------------------------------------------------

constexpr uint32_t kTableBits = 11;
// A power of two, so an index wraps with a mask, and the top 11 bits of a 32-bit phase are an
// index with no further scaling.
constexpr uint32_t kTableSize = 1u << kTableBits;
constexpr int kLowNote = 24;
constexpr int kNotes = 80;  // MIDI 24..103
constexpr int kMaxHarmonics = 128;
enum Timbre { kBass, kPluck, kPad, kLead, kOrgan, kTimbres };

// Both tables are filled by build_tables() before the worker threads start and only read
// afterwards, so the threads share them without a lock.
float g_sine[kTableSize];
// Per timbre, bright and dull, per note: one band-limited cycle (plus a
// guard sample for interpolation). Notes ring from bright to dull.
float g_tables[kTimbres][2][kNotes][kTableSize + 1];

// A xorshift generator. Its state must not be zero, as zero yields zero for ever. Every draw moves
// the state, so adding, dropping or reordering one changes the rest of the track's audio, even
// where the value seems unimportant.
struct Rng {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // Only 24 bits are kept because a float holds them exactly; with all 32 the largest values
    // would round up to 1.0 and break the half-open range.
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }  // [0, 1)
    float noise() { return unit() * 2.0f - 1.0f; }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// The relative strength of harmonic k, counted from 1 because most branches divide by k. The dull
// variants let the upper harmonics fall off faster. Absolute level doesn't matter here, as
// build_tables() scales each finished cycle to a peak of 1.
double harmonic_amp(int timbre, int dull, int k) {
    double a = 0;
    switch (timbre) {
        case kBass:
            a = 1.0 / k * std::exp(-(k - 1) / (dull ? 2.5 : 7.0));
            break;
        case kPluck:
            // The sine is the spectrum of a string plucked at 13% of its length: harmonics with a
            // node near that point, such as the 8th, come out weak.
            a = std::fabs(std::sin(kPi * k * 0.13)) / std::pow(k, 0.9) *
                (dull ? std::exp(-k / 3.0) : 1.0);
            break;
        case kPad:
            a = 1.0 / k * (dull ? std::exp(-k / 5.0) : std::exp(-k / 40.0));
            break;
        case kLead:
            a = (k % 2 ? 1.0 : 0.35) / k * (dull ? std::exp(-k / 4.0) : 1.0);
            break;
        case kOrgan: {
            static const double bars[9] = {0, 1.0, 0.8, 0.6, 0.5, 0, 0.3, 0, 0.25};
            a = k < 9 ? bars[k] : 0;
            if (dull && k > 4) a *= 0.3;
            break;
        }
        default:
            break;
    }
    return a;
}

// Adds up sines for each timbre, brightness and note. The sine table has to come first, since the
// cycles are built from it, and the fixed seed gives the same phases on each run.
void build_tables() {
    for (uint32_t i = 0; i < kTableSize; ++i)
        g_sine[i] = static_cast<float>(std::sin(2 * kPi * i / kTableSize));
    Rng rng{0x243F6A88};
    // One random phase per harmonic keeps the peaks of the sines from piling up at one point. The
    // bright and dull cycles share these phases, so blending them changes the tone without
    // harmonics cancelling each other.
    uint32_t phase[kTimbres][kMaxHarmonics + 1];
    for (auto& t : phase)
        for (uint32_t& p : t) p = rng.next() & (kTableSize - 1);
    std::vector<double> row(kTableSize);
    for (int t = 0; t < kTimbres; ++t)
        for (int d = 0; d < 2; ++d)
            for (int n = 0; n < kNotes; ++n) {
                const double f = 440.0 * std::pow(2.0, (n + kLowNote - 69) / 12.0);
                std::fill(row.begin(), row.end(), 0.0);
                // Harmonics stop at 17 kHz, well under the 22.05 kHz a CD can carry, so detuning
                // and vibrato don't push them into aliasing. The note A at 440 Hz gets 38 of them:
                // 38 * 440 = 16720, while the 39th would be at 17160.
                for (int k = 1; k <= kMaxHarmonics && k * f < 17000.0; ++k) {
                    const double a = harmonic_amp(t, d, k);
                    if (a < 1e-4) continue;
                    for (uint32_t i = 0; i < kTableSize; ++i)
                        row[i] += a * g_sine[(k * i + phase[t][k]) & (kTableSize - 1)];
                }
                // Starting just above zero keeps the division below defined even for a row of
                // silence.
                double peak = 1e-9;
                for (double v : row) peak = std::fmax(peak, std::fabs(v));
                float* out = g_tables[t][d][n];
                for (uint32_t i = 0; i < kTableSize; ++i)
                    out[i] = static_cast<float>(row[i] / peak);
                // Interpolation at index 2047 reads entry 2048, which has to be the start of the
                // cycle again.
                out[kTableSize] = out[0];
            }
}

// One sounding note. The phase is a 32-bit fraction of a cycle that wraps by itself on overflow.
// The multipliers apply once a sample, and the four lfo values are a rotating point and its
// rotation for one sample. start() fills a voice, and render() moves it through its stages back to
// free.
struct Voice {
    const float* bright;
    const float* dull;
    uint32_t phase, inc;
    uint32_t wait;  // samples before the onset (played a little off the grid)
    uint32_t hold;  // samples from the onset to the note-off
    int stage;      // 0 free, 1 attack, 2 decay/sustain, 3 release
    int bus;        // 0 clean, 1 overdriven
    float env, attack_step, sustain, decay_mul, release_mul;
    float shine, shine_mul;
    float gain_l, gain_r;
    float lfo_c, lfo_s, lfo_cos, lfo_sin, vibrato;
};

// What step() asks for and start() turns into a voice. Fields ending in _s are seconds. The
// callers fill it by position, so the order of the fields can't change without changing each of
// them.
struct NoteSpec {
    int timbre, note, bus;
    float level, pan, attack_s, decay_s, sustain, release_s, shine_s, vibrato;
    uint32_t wait, hold;
};

constexpr int kVoices = 40;

struct Reverb {
    // Eight damped combs and four allpasses a side, the right side's delays
    // a little longer, so the room decorrelates the two channels.
    static constexpr int kComb[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int kAllpass[4] = {556, 441, 341, 225};
    static constexpr int kSpread = 23;
    // Sized for the longest delay plus the spread, so the shorter lines use just the front of
    // their row.
    float comb[2][8][1617 + kSpread];
    float allpass[2][4][556 + kSpread];
    int comb_pos[2][8], allpass_pos[2][4];
    float store[2][8];
    float feedback, damp;

    void process(float in, float* out_l, float* out_r) {
        for (int c = 0; c < 2; ++c) {
            float acc = 0;
            for (int i = 0; i < 8; ++i) {
                const int len = kComb[i] + c * kSpread;
                float& cell = comb[c][i][comb_pos[c][i]];
                const float y = cell;
                // A low-pass inside the loop: the high tones lose more on each round than the low
                // ones, as in a real room.
                store[c][i] = y * (1 - damp) + store[c][i] * damp;
                // The feedback has to stay below 1 or the echo would grow; make_track() sets it
                // between 0.868 and 0.966.
                cell = in + store[c][i] * feedback;
                if (++comb_pos[c][i] >= len) comb_pos[c][i] = 0;
                acc += y;
            }
            for (int i = 0; i < 4; ++i) {
                const int len = kAllpass[i] + c * kSpread;
                float& cell = allpass[c][i][allpass_pos[c][i]];
                const float b = cell;
                // The allpass stages smear the combs' separate echoes into a denser tail. The old
                // cell value is read before this write, as both results need it.
                cell = acc + b * 0.5f;
                acc = b - acc;
                if (++allpass_pos[c][i] >= len) allpass_pos[c][i] = 0;
            }
            *(c ? out_r : out_l) = acc;
        }
    }
};

// The drums have no voices: step() raises an amplitude to strike one, and render() lets it decay
// and skips it below 1e-4. A new hit simply overwrites what is left of the last.
struct Drums {
    float kick_amp, kick_pitch, kick_phase, click;
    float snare_amp, snare_tone, snare_phase, snare_lp;
    float hat_amp, hat_mul, hat_prev, hat_prev2;
    float crash_amp, crash_prev;
};

const int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
const int kMinor[7] = {0, 2, 3, 5, 7, 8, 10};
// Each row gives the chord root of four bars as scale degrees from 0, so the same row works in
// major and minor.
const int kProgressions[6][4] = {{0, 5, 3, 4}, {0, 3, 4, 0}, {5, 3, 0, 4},
                                 {0, 4, 5, 3}, {0, 6, 5, 4}, {3, 4, 0, 0}};

// Everything one track needs from sample to sample. It has to start zeroed, since most of the
// filter, delay and voice state is never set elsewhere before its first use.
struct Track {
    Rng rng;
    Voice voices[kVoices];
    Drums drums;
    Reverb reverb;
    const int* scale;
    int root;
    // Style, fixed per track.
    int style;  // 0 ballad, 1 band, 2 rock, 3 electronic
    float wet, hiss, drive, ceiling, swing;
    int chord_timbre, lead_timbre;
    bool arpeggio;
    // Mastering state.
    float limiter, pink[3], lp_drive[2], hp_prev[2], hp_out[2];

    // Division in C++ rounds towards zero, so negative degrees are rounded down by hand: degree -1
    // gives octave -1 and scale index 6, the note just below the root.
    int scale_note(int degree) const {
        const int octave = degree >= 0 ? degree / 7 : -((6 - degree) / 7);
        return root + 12 * octave + scale[degree - 7 * octave];
    }

    // Takes the first free voice, or else steals the one with the smallest envelope. A voice in
    // release counts at a tenth of its level, so a fading note goes before one still held.
    void start(const NoteSpec& s) {
        int slot = -1;
        float quietest = 1e9f;
        for (int i = 0; i < kVoices; ++i) {
            if (voices[i].stage == 0) {
                slot = i;
                break;
            }
            const float e = voices[i].stage == 3 ? voices[i].env * 0.1f : voices[i].env;
            if (e < quietest) quietest = e, slot = i;
        }
        Voice& v = voices[slot];
        int n = s.note - kLowNote;
        // Only the choice of table is clamped; the pitch below still follows the note asked for.
        n = n < 0 ? 0 : n >= kNotes ? kNotes - 1 : n;
        const double f =
            440.0 * std::pow(2.0, (s.note - 69) / 12.0) * (1.0 + (rng.unit() - 0.5) * 0.002);
        v.bright = g_tables[s.timbre][0][n];
        v.dull = g_tables[s.timbre][1][n];
        // A random starting phase keeps notes struck together from lining up in the same way each
        // time.
        v.phase = rng.next();
        // The step per sample in units of 1/2^32 cycle; 440 Hz gives about 42.85 million.
        v.inc = static_cast<uint32_t>(f / kRate * 4294967296.0);
        v.wait = s.wait;
        v.hold = s.hold;
        v.stage = 1;
        v.bus = s.bus;
        v.env = 0;
        // The added 1 keeps the step finite and at most 1, even for an attack of 0 seconds.
        v.attack_step = static_cast<float>(1.0 / (s.attack_s * kRate + 1));
        v.sustain = s.sustain;
        v.decay_mul = static_cast<float>(std::exp(-1.0 / (s.decay_s * kRate)));
        v.release_mul = static_cast<float>(std::exp(-1.0 / (s.release_s * kRate)));
        v.shine = 1;
        v.shine_mul = static_cast<float>(std::exp(-1.0 / (s.shine_s * kRate)));
        // Constant-power panning: pan -1 gives angle 0 and the left side alone, pan 0 gives 45
        // degrees and about 0.707 on both sides, so the loudness stays even across the field.
        const double theta = (s.pan + 1) * kPi / 4;
        v.gain_l = static_cast<float>(s.level * std::cos(theta));
        v.gain_r = static_cast<float>(s.level * std::sin(theta));
        // Vibrato runs at 4.5 to 6.5 Hz. Its sine comes from rotating a point by this angle each
        // sample, which saves a call to sin() in the inner loop.
        const double w = 2 * kPi * (4.5 + rng.unit() * 2) / kRate;
        v.lfo_c = 1, v.lfo_s = 0;
        v.lfo_cos = static_cast<float>(std::cos(w)), v.lfo_sin = static_cast<float>(std::sin(w));
        v.vibrato = s.vibrato;
    }

    // Up to 352 samples, just under 8 ms.
    uint32_t jitter() { return static_cast<uint32_t>(rng.unit() * 0.008 * kRate); }

    // Schedules the notes of one sixteenth.
    void step(int bar, int sixteenth, int section_kind, const int* prog, double step_s,
              int* lead_degree) {
        const int chord = prog[bar % 4];
        const bool downbeat = sixteenth == 0;
        const bool beat = sixteenth % 4 == 0;
        const float intensity = section_kind == 2 ? 1.0f : section_kind == 1 ? 0.75f : 0.5f;
        const bool band = section_kind != 0 || style == 0;  // breakdowns drop drums and bass
        // Drawn once and shared by the bass, chords and melody of this sixteenth, so they are late
        // together. The drums don't wait and strike on the grid.
        const uint32_t onbeat = jitter();
        // Drums.
        if (style != 0 && section_kind != 0) {
            Drums& d = drums;
            const bool four = style == 3;
            // Electronic tracks kick on each beat. The others kick on sixteenths 0 and 10, and one
            // time in three on 8 as well.
            if ((four && beat) || (!four && (sixteenth == 0 || sixteenth == 10 ||
                                             (sixteenth == 8 && rng.below(3) == 0)))) {
                d.kick_amp = 0.75f * (0.9f + 0.1f * rng.unit()), d.kick_pitch = 1, d.click = 0.3f;
            }
            // Beats two and four, and in the last bar of an eight-bar chorus a fill over the final
            // four sixteenths.
            if (sixteenth == 4 || sixteenth == 12 ||
                (section_kind == 2 && bar % 8 == 7 && sixteenth >= 12)) {
                d.snare_amp = 0.45f * (0.8f + 0.2f * rng.unit()), d.snare_tone = 0.3f;
            }
            const bool hat =
                style == 3 ? sixteenth % 4 == 2 : (section_kind == 2 ? true : sixteenth % 2 == 0);
            if (hat) {
                d.hat_amp = (beat ? 0.16f : 0.09f) * (0.7f + 0.3f * rng.unit());
                // The offbeat hat of the electronic style rings for 0.12 seconds like an open one,
                // the rest for 0.035.
                d.hat_mul = static_cast<float>(
                    std::exp(-1.0 / ((style == 3 && sixteenth % 4 == 2 ? 0.12 : 0.035) * kRate)));
            }
            if (downbeat && bar % 8 == 0 && section_kind == 2) d.crash_amp = 0.3f;
        }
        // Bass.
        if (band && (style != 0 || downbeat)) {
            const bool hit = style == 3 ? sixteenth % 4 == 2
                                        : (sixteenth == 0 || sixteenth == 6 || sixteenth == 8 ||
                                           (sixteenth == 14 && rng.below(2)));
            // A ballad gets one bass note a bar, held for all 16 sixteenths; the other styles play
            // notes of two sixteenths.
            if (hit || (style == 0 && downbeat)) {
                // Four scale steps above the chord's root is its fifth, played now and then for
                // variety.
                const int degree = (sixteenth == 8 && rng.below(3) == 0) ? chord + 4 : chord;
                NoteSpec s{kBass,
                           scale_note(degree) - 12,
                           0,
                           0.42f * intensity,
                           -0.05f,
                           0.004f,
                           0.5f,
                           0.35f,
                           0.05f,
                           0.15f,
                           0,
                           onbeat,
                           static_cast<uint32_t>((style == 0 ? 16 : 2) * step_s * kRate)};
                start(s);
            }
        }
        // Chords.
        const int tones = 3 + (bar % 2 == 1 && rng.below(2));
        if (arpeggio) {
            if (sixteenth % 2 == 0) {
                // Eighth notes climb through the chord, and the bar number shifts where they
                // begin: in bar 1 with three tones, sixteenth 4 gives (2 + 1) % 3 = 0, the root.
                const int k = (sixteenth / 2 + bar) % tones;
                NoteSpec s{chord_timbre,
                           scale_note(7 + chord + 2 * k),
                           0,
                           0.24f * (0.8f + 0.2f * rng.unit()),
                           (k - 1.5f) * 0.4f,
                           0.002f,
                           0.35f,
                           0.0f,
                           0.3f,
                           0.12f,
                           0,
                           onbeat + jitter(),
                           static_cast<uint32_t>(4 * step_s * kRate)};
                start(s);
            }
        } else if (downbeat || (style == 2 && sixteenth == 8)) {
            for (int k = 0; k < tones; ++k) {
                const bool drive_it = style == 2 && section_kind != 0;
                // Steps of two degrees stack thirds into a chord, and the tones spread from left
                // to right: three of them sit at -0.6, 0 and 0.6. The start of each is delayed a
                // little more than the one before, 12 ms a tone in a ballad, like a slow strum.
                // There are never fewer than three tones, so the divisor is at least 2.
                NoteSpec s{chord_timbre,
                           scale_note(7 + chord + 2 * k),
                           drive_it ? 1 : 0,
                           (drive_it ? 0.18f : 0.11f) * intensity,
                           -0.6f + 1.2f * k / (tones - 1),
                           style == 0 ? 0.002f : 0.05f,
                           1.2f,
                           0.4f,
                           0.6f,
                           0.8f,
                           0.003f,
                           onbeat + static_cast<uint32_t>(k * (style == 0 ? 0.012 : 0.002) * kRate),
                           static_cast<uint32_t>((style == 2 ? 7.5 : 15.5) * step_s * kRate)};
                start(s);
            }
        }
        // Melody: a random walk over the scale, drawn to chord tones on beats,
        // in two-bar phrases with a breath at the end.
        if (section_kind >= 1 || style == 0) {
            const bool breath = bar % 2 == 1 && sixteenth >= 10;
            const float p = beat ? 0.6f : sixteenth % 2 == 0 ? 0.3f : 0.1f;
            if (!breath && rng.unit() < p) {
                static const int moves[9] = {-2, -1, -1, 0, 1, 1, 2, 3, -3};
                int d = *lead_degree + moves[rng.below(9)];
                // Chord tones lie an even number of degrees from the root, so an odd distance is
                // lowered by one: chord 4 and degree 11 give 10. Adding 2 before the second
                // remainder handles a melody below the root, where the first one can be -1.
                if (beat && rng.below(2)) d = d - ((d - chord) % 2 + 2) % 2;
                // Keeps the walk between 7 and 18. Falling off the bottom restarts at 7 or 8, and
                // passing the top turns back to 17. The result is stored for the next note, even
                // in a later section.
                d = d < 7 ? 7 + rng.below(2) : d > 18 ? 17 : d;
                *lead_degree = d;
                const int len = 1 + rng.below(4);
                NoteSpec s{lead_timbre,
                           scale_note(7 + d),
                           0,
                           0.2f * (0.8f + 0.2f * rng.unit()),
                           0.25f,
                           0.015f,
                           0.6f,
                           0.55f,
                           0.15f,
                           0.4f,
                           0.004f + 0.004f * rng.unit(),
                           onbeat,
                           static_cast<uint32_t>(len * step_s * kRate)};
                start(s);
            }
        }
    }

    // Renders n frames into out (interleaved little-endian 16-bit).
    void render(uint8_t* out, uint32_t n, uint32_t frame0, uint32_t fade_in, uint32_t fade_from,
                uint32_t fade_len) {
        constexpr uint32_t kFracBits = 32 - kTableBits;
        constexpr float kFracScale = 1.0f / (1u << kFracBits);
        Drums& d = drums;
        // The constants are decay times in seconds turned into factors per sample, worked out once
        // here because exp() for each sample would be slow.
        const float kick_mul = static_cast<float>(std::exp(-1.0 / (0.28 * kRate)));
        const float pitch_mul = static_cast<float>(std::exp(-1.0 / (0.035 * kRate)));
        const float click_mul = static_cast<float>(std::exp(-1.0 / (0.003 * kRate)));
        const float snare_mul = static_cast<float>(std::exp(-1.0 / (0.14 * kRate)));
        const float tone_mul = static_cast<float>(std::exp(-1.0 / (0.05 * kRate)));
        const float crash_mul = static_cast<float>(std::exp(-1.0 / (1.6 * kRate)));
        const float release = static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * kRate)));
        for (uint32_t i = 0; i < n; ++i) {
            // The first index is the bus, clean or overdriven, the second the channel.
            float bus[2][2] = {{0, 0}, {0, 0}};
            for (Voice& v : voices) {
                if (v.stage == 0) continue;
                // A waiting voice stands still: neither its envelope nor its phase moves until the
                // onset.
                if (v.wait) {
                    --v.wait;
                    continue;
                }
                if (v.stage == 1) {
                    v.env += v.attack_step;
                    if (v.env >= 1) v.env = 1, v.stage = 2;
                } else if (v.stage == 2) {
                    // The gap to the sustain level shrinks by the same factor each sample. It is
                    // the hold count, not the level reached, that ends this stage.
                    v.env = v.sustain + (v.env - v.sustain) * v.decay_mul;
                } else {
                    v.env *= v.release_mul;
                    if (v.env < 1e-4f) {
                        v.stage = 0;
                        continue;
                    }
                }
                // The hold is tested before it is lowered, so at 0 the release starts right after
                // this sample. The count wraps then, but stage 3 stops it from being read again. A
                // hold that runs out during the attack cuts the attack short.
                if (v.stage != 3 && v.hold-- == 0) v.stage = 3;
                // The top 11 bits pick the table entry and the other 21 say how far to go towards
                // the next.
                const uint32_t idx = v.phase >> kFracBits;
                const float frac =
                    static_cast<float>(v.phase & ((1u << kFracBits) - 1)) * kFracScale;
                const float b = v.bright[idx] + (v.bright[idx + 1] - v.bright[idx]) * frac;
                const float u = v.dull[idx] + (v.dull[idx + 1] - v.dull[idx]) * frac;
                // Blends from the bright cycle towards the dull one as shine falls from 1 to 0.
                const float s = (u + (b - u) * v.shine) * v.env;
                v.shine *= v.shine_mul;
                bus[v.bus][0] += s * v.gain_l;
                bus[v.bus][1] += s * v.gain_r;
                // The new cosine is kept aside because the sine below still needs the old one.
                const float c = v.lfo_c * v.lfo_cos - v.lfo_s * v.lfo_sin;
                v.lfo_s = v.lfo_c * v.lfo_sin + v.lfo_s * v.lfo_cos;
                v.lfo_c = c;
                // A vibrato of 0.004 sways the step, and with it the pitch, by 0.4% either way.
                v.phase +=
                    static_cast<uint32_t>(static_cast<float>(v.inc) * (1.0f + v.vibrato * v.lfo_s));
            }
            // The overdriven bus: a saturating amp into a dark cabinet.
            float l = 0, r = 0;
            for (int c = 0; c < 2; ++c) {
                // tanh() bends loud peaks towards a limit, so this bus never exceeds 0.35 however
                // many notes sound; the low-pass after it takes off the harsh top that the bending
                // adds.
                const float x = std::tanh(bus[1][c] * drive) * 0.35f;
                lp_drive[c] += (x - lp_drive[c]) * 0.35f;
            }
            l = bus[0][0] + lp_drive[0];
            r = bus[0][1] + lp_drive[1];
            // Drums, near the middle.
            float drum = 0;
            if (d.kick_amp > 1e-4f) {
                // The pitch falls from 155 Hz at the stroke towards 45 Hz, which gives the thump.
                d.kick_phase += static_cast<float>((45.0 + 110.0 * d.kick_pitch) / kRate);
                if (d.kick_phase >= 1) d.kick_phase -= 1;
                drum +=
                    g_sine[static_cast<uint32_t>(d.kick_phase * kTableSize) & (kTableSize - 1)] *
                    d.kick_amp;
                d.kick_amp *= kick_mul, d.kick_pitch *= pitch_mul;
            }
            // Drawn for each sample, whether or not a drum sounds, because the hiss uses it too.
            // Click, snare and hat share this one value.
            const float wn = rng.noise();
            if (d.click > 1e-4f) drum += wn * d.click, d.click *= click_mul;
            float snare = 0;
            if (d.snare_amp > 1e-4f) {
                d.snare_lp += (wn - d.snare_lp) * 0.3f;
                d.snare_phase += static_cast<float>(185.0 / kRate);
                if (d.snare_phase >= 1) d.snare_phase -= 1;
                snare =
                    d.snare_lp * d.snare_amp +
                    g_sine[static_cast<uint32_t>(d.snare_phase * kTableSize) & (kTableSize - 1)] *
                        d.snare_tone;
                d.snare_amp *= snare_mul, d.snare_tone *= tone_mul;
            }
            drum += snare;
            float hat = 0;
            if (d.hat_amp > 1e-4f || d.crash_amp > 1e-4f) {
                // The second difference of the noise is a steep high-pass, leaving the hiss of a
                // cymbal.
                const float hp = wn - 2 * d.hat_prev + d.hat_prev2;
                hat = hp * 0.3f * (d.hat_amp + d.crash_amp * 0.6f);
                d.hat_amp *= d.hat_mul, d.crash_amp *= crash_mul;
            }
            // The history moves on while the hat is silent too, so its next stroke starts from the
            // true last samples.
            d.hat_prev2 = d.hat_prev, d.hat_prev = wn;
            l += drum + hat * 0.7f;
            r += drum + hat * 1.0f;
            // The room: everything but the kick's low end goes in.
            float rl, rr;
            // Both channels already contain the drums, so 2 * 0.015 - 0.01 sends them in at 0.02,
            // and the snare with its extra share at 0.04.
            reverb.process((l + r) * 0.015f - drum * 0.01f + snare * 0.02f, &rl, &rr);
            l += rl * wet;
            r += rr * wet;
            // Mastering: a peak limiter to the track's ceiling, the fades.
            const float peak = std::fmax(std::fabs(l), std::fabs(r));
            // The gain drops at once when a peak would pass the ceiling and creeps back towards 1
            // afterwards: a peak of 1.2 under a ceiling of 0.6 gives 0.5. Both channels share one
            // gain, so the stereo image doesn't shift. The test can't hold for a peak of 0, so the
            // division is defined.
            if (peak * limiter > ceiling)
                limiter = ceiling / peak;
            else
                limiter += (1 - limiter) * release;
            float g = limiter;
            const uint32_t f = frame0 + i;
            if (f < fade_in) g *= static_cast<float>(f) / fade_in;
            // The unsigned difference is taken only from fade_from on, where it can't wrap. Past
            // the fade's end the gain stays 0 and just the noise floor is left.
            if (f >= fade_from)
                g *= f - fade_from >= fade_len
                         ? 0.0f
                         : 1.0f - static_cast<float>(f - fade_from) / fade_len;
            l *= g, r *= g;
            // The noise floor: pink-ish hiss, then TPDF dither to 16 bits.
            pink[0] = 0.99765f * pink[0] + wn * 0.0990460f;
            pink[1] = 0.96300f * pink[1] + wn * 0.2965164f;
            pink[2] = 0.57000f * pink[2] + wn * 1.0526913f;
            // Added after the limiter and the fades, so the noise stays level while the music
            // goes, as on a tape.
            const float h = (pink[0] + pink[1] + pink[2] + wn * 0.1848f) * hiss;
            // The right side gets less of the shared hiss and some of its own, so the two
            // channels' noise is similar but not equal.
            const float chan[2] = {l + h, r + h * 0.8f + rng.noise() * hiss * 0.5f};
            for (int c = 0; c < 2; ++c) {
                float s = chan[c] * 32767.0f + rng.unit() - rng.unit();
                // Hiss and dither can pass full scale, and the cast to 16 bits would wrap such a
                // value into a loud click.
                s = s > 32767 ? 32767 : s < -32768 ? -32768 : s;
                const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(s)));
                // Written byte by byte, low byte first, so the host's byte order plays no part.
                out[4 * i + 2 * c] = static_cast<uint8_t>(v);
                out[4 * i + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
};

// Builds one track from its number and length alone. No state is carried over from other tracks,
// so it makes no difference which thread renders it or when.
void make_track(int number, uint8_t* out, uint32_t frames) {
    std::unique_ptr<Track> t(new Track());  // zeroed: silent voices, empty room
    t->rng.x = 0x9E3779B9u * static_cast<uint32_t>(number + 1) ^ 0x85EBCA6Bu;
    // The first outputs of a xorshift still resemble its seed, so a few are thrown away.
    for (int i = 0; i < 8; ++i) t->rng.next();
    Rng& rng = t->rng;
    // The number sets the style up to one random step: track 0 is a ballad or a band, track 1
    // electronic or a ballad.
    t->style = (number * 3 + rng.below(2)) % 4;
    t->scale = rng.below(2) ? kMinor : kMajor;
    t->root = 45 + rng.below(12);
    static const double kTempo[4][2] = {{66, 90}, {88, 128}, {100, 150}, {118, 132}};
    const double bpm =
        kTempo[t->style][0] + rng.unit() * (kTempo[t->style][1] - kTempo[t->style][0]);
    t->wet = t->style == 0 ? 0.5f + 0.3f * rng.unit() : 0.2f + 0.3f * rng.unit();
    // A level between -78 and -62 dB turned into a linear factor.
    t->hiss = static_cast<float>(std::pow(10.0, (-78 + 16 * rng.unit()) / 20));
    t->drive = 3 + 6 * rng.unit();
    t->ceiling = t->style == 0 ? 0.35f + 0.4f * rng.unit() : 0.6f + 0.38f * rng.unit();
    static const int kChordTimbres[4] = {kPluck, kPad, kOrgan, kPad};
    static const int kLeadTimbres[4] = {kPluck, kLead, kLead, kLead};
    t->chord_timbre = kChordTimbres[t->style];
    t->lead_timbre = kLeadTimbres[t->style];
    t->arpeggio = t->style == 3 || (t->style == 0 && rng.below(2));
    t->swing = t->style <= 1 && rng.below(2) ? 0.08f + 0.1f * rng.unit() : 0.0f;
    t->limiter = 1;
    t->reverb.feedback = 0.7f + 0.28f * (0.6f + 0.35f * rng.unit());
    t->reverb.damp = 0.2f + 0.3f * rng.unit();

    // Four sixteenths make a beat, so at 120 beats a minute one lasts 0.125 seconds.
    const double step_s = 60.0 / bpm / 4;
    const uint32_t tail = static_cast<uint32_t>(4 * kRate);  // the last notes ring out
    // Half the tracks fade out; the others stop and ring out.
    const uint32_t fade_len = static_cast<uint32_t>(10 * kRate);
    // The length test also guards the subtraction below, which is unsigned: a track of 14 seconds
    // or less never fades.
    const bool fades = rng.below(2) && frames > tail + fade_len;
    const uint32_t fade_from = fades ? frames - tail - fade_len : frames;
    const int* prog[2] = {kProgressions[rng.below(6)], kProgressions[rng.below(6)]};
    int lead = 10;
    uint32_t done = 0;
    double next = 0;
    for (int s = 0; done < frames; ++s) {
        const int bar = s / 16;
        // Sections last eight bars: after the intro come a verse, a chorus and a breakdown, then
        // chorus, verse, chorus and breakdown in turn.
        const int section = bar / 8;
        // Intro, then verses, choruses and now and then a breakdown.
        const int kind = section == 0 ? 0 : (section % 4 == 3 ? 0 : (section % 2 ? 1 : 2));
        // No notes are scheduled in the last four seconds, so a track no longer than that is noise
        // floor alone. Choruses use the second progression, the other sections the first.
        if (done + tail < frames) t->step(bar, s % 16, kind, prog[kind == 2], step_s, &lead);
        // Swing lengthens even sixteenths and shortens odd ones by the same amount, so a pair
        // keeps its length and the tempo holds. The position stays a double, as rounding each step
        // to whole samples would drift over a track.
        next += step_s * kRate * (s % 2 == 0 ? 1 + t->swing : 1 - t->swing);
        uint32_t end = static_cast<uint32_t>(next);
        if (end > frames) end = frames;
        if (end > done)
            t->render(out + 4 * static_cast<size_t>(done), end - done, done, 22050, fade_from,
                      fade_len);
        done = end > done ? end : done;
    }
}

// Renders into one buffer and writes it in a single go. Each worker draws track numbers from the
// atomic counter, and the tracks fill ranges that don't overlap, so no lock is needed and the
// number of threads doesn't change the result.
int make(const char* path, uint32_t sectors) {
    build_tables();
    std::vector<uint8_t> pcm(static_cast<size_t>(sectors) * kSectorBytes);
    // Rounded up: 16651 sectors make two tracks, the second one sector long.
    const int tracks = static_cast<int>((sectors + kTrackSectors - 1) / kTrackSectors);
    std::atomic<int> next{0};
    auto worker = [&]() {
        for (int i; (i = next++) < tracks;) {
            const uint32_t first = static_cast<uint32_t>(i) * kTrackSectors;
            const uint32_t count =
                sectors - first < kTrackSectors ? sectors - first : kTrackSectors;
            make_track(i, pcm.data() + static_cast<size_t>(first) * kSectorBytes,
                       count * kSectorFrames);
        }
    };
    unsigned n = std::thread::hardware_concurrency();
    n = n == 0 ? 1 : n > 16 ? 16 : n;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < n; ++i) pool.emplace_back(worker);
    // The buffer is complete only when the last thread has ended, so the joins must come before
    // the write.
    for (std::thread& th : pool) th.join();
    FILE* f = std::fopen(path, "wb");
    if (!f) return std::perror(path), 2;
    bool ok = std::fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size();
    // fclose() writes out what is still buffered, so a full disk may show up only here.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) return std::perror(path), 2;
    return 0;
}

// --- the library -------------------------------------------------------------

struct Api {
    void* lib;
    ApeCompressCreateFn create;
    ApeCompressDestroyFn destroy;
    ApeCompressStartFn start;
    ApeCompressAddDataFn add_data;
    ApeCompressFinishFn finish;
    ApeGetVersionNumberFn version;
};

// Fills the table or returns false with the library already unloaded, so the caller frees it only
// after success.
bool load(const char* library, Api* api) {
    api->lib = lib_load(library);
    if (!api->lib) {
        std::fprintf(stderr, "ape_encode: cannot load %s\n", library);
        return false;
    }
    // Pairs each name with the place for its address, so one loop does the lookup and the error
    // message. The casts rely on function and data pointers having the same size, as they do on
    // POSIX systems.
    struct {
        const char* name;
        void** slot;
    } const symbols[] = {
        {"c_APECompress_Create", reinterpret_cast<void**>(&api->create)},
        {"c_APECompress_Destroy", reinterpret_cast<void**>(&api->destroy)},
        {"c_APECompress_Start", reinterpret_cast<void**>(&api->start)},
        {"c_APECompress_AddData", reinterpret_cast<void**>(&api->add_data)},
        {"c_APECompress_Finish", reinterpret_cast<void**>(&api->finish)},
        {"GetVersionNumber", reinterpret_cast<void**>(&api->version)},
    };
    for (const auto& s : symbols) {
        *s.slot = lib_symbol(api->lib, s.name);
        if (!*s.slot) {
            std::fprintf(stderr, "ape_encode: %s has no %s\n", library, s.name);
            lib_free(api->lib);
            return false;
        }
    }
    return true;
}

// Returns 2 when a file or the library can't be used and 1 when a library call reports an error.
int encode(const char* library, const char* pcm, const char* out, int32_t level) {
    FILE* in = std::fopen(pcm, "rb");
    if (!in) return std::perror(pcm), 2;
    long size = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
    // The size goes to Start as an int32_t, so a larger file is turned away before anything is
    // loaded.
    if (size < 0 || size > INT32_MAX || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "ape_encode: %s: cannot take its size (or over 2 GiB)\n", pcm);
        std::fclose(in);
        return 2;
    }
    Api api;
    if (!load(library, &api)) return std::fclose(in), 2;
    int rc = 0;
    int32_t error = 0;
    ApeCompressHandle h = api.create(&error);
    if (!h) {
        std::fprintf(stderr, "ape_encode: c_APECompress_Create failed (%d)\n",
                     static_cast<int>(error));
        rc = 1;
    } else {
        // The values have to agree with each other: 44100 samples of 4 bytes make 176400 bytes a
        // second.
        const ApeWaveFormat wf = {1, 2, 44100, 176400, 4, 16, 0};
        int32_t r = api.start(h, out, &wf, static_cast<int32_t>(size), level, nullptr,
                              APE_CREATE_WAV_HEADER);
        if (r != 0)
            std::fprintf(stderr, "ape_encode: c_APECompress_Start failed (%d)\n",
                         static_cast<int>(r)),
                rc = 1;
        // Static, to keep 62 KiB off the stack.
        static uint8_t chunk[kChunkBytes];
        long fed = 0;
        while (rc == 0) {
            const size_t n = std::fread(chunk, 1, sizeof chunk, in);
            if (n == 0) break;
            r = api.add_data(h, chunk, static_cast<int32_t>(n));
            if (r != 0) {
                std::fprintf(stderr, "ape_encode: c_APECompress_AddData failed (%d) at byte %ld\n",
                             static_cast<int>(r), fed);
                rc = 1;
            }
            fed += static_cast<long>(n);
        }
        // A read error ends the loop just like the end of the file, so it is told apart here. The
        // byte count also catches a file that changed its length after it was measured.
        if (rc == 0 && (std::ferror(in) || fed != size)) {
            std::fprintf(stderr, "ape_encode: %s: read %ld of %ld bytes\n", pcm, fed, size);
            rc = 2;
        }
        if (rc == 0) {
            // Reached only when every byte was fed, so an output cut short by an error isn't
            // finished as if it were whole.
            r = api.finish(h, nullptr, 0, 0);
            if (r != 0)
                std::fprintf(stderr, "ape_encode: c_APECompress_Finish failed (%d)\n",
                             static_cast<int>(r)),
                    rc = 1;
        }
        // Runs after a failed step too, and before the library is unloaded, since the code it
        // calls lives there.
        api.destroy(h);
    }
    lib_free(api.lib);
    std::fclose(in);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        const unsigned long sectors = std::strtoul(argv[3], nullptr, 10);
        // The limit is 2147483647 / 2352 rounded down, so the file stays within the size that
        // encode() accepts. Text that is no number gives 0 and is refused as well.
        if (sectors == 0 || sectors > INT32_MAX / kSectorBytes) {
            std::fputs("ape_encode: SECTORS must be 1..913,045\n", stderr);
            return 2;
        }
        return make(argv[2], static_cast<uint32_t>(sectors));
    }
    if (argc == 6 && std::strcmp(argv[1], "encode") == 0) {
        char* end = nullptr;
        const long level = std::strtol(argv[5], &end, 10);
        // The whole argument must be a number: "2000x" stops at the x. An empty one reads as 0 and
        // fails the range test.
        if (*end != '\0' || level < APE_LEVEL_FAST || level > APE_LEVEL_INSANE) {
            std::fputs("ape_encode: LEVEL must be 1000..5000\n", stderr);
            return 2;
        }
        return encode(argv[2], argv[3], argv[4], static_cast<int32_t>(level));
    }
    if (argc == 3 && std::strcmp(argv[1], "version") == 0) {
        Api api;
        if (!load(argv[2], &api)) return 2;
        std::printf("%d\n", static_cast<int>(api.version()));
        lib_free(api.lib);
        return 0;
    }
    std::fputs(
        "usage: ape_encode make FILE SECTORS | encode LIBRARY PCM OUT LEVEL | version LIBRARY\n",
        stderr);
    return 2;
}
