// "ms.xm": an original piece in A minor, 125 BPM, for eight channels. Every sample is made here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/assets/assets.h"
#include "tools/assets/xm_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Samples are made at four times the base rate and played with a relative note of +24, so a
// note C-4 plays them at this rate.
constexpr double kRate = 8363.0 * 4.0;
constexpr int kPeriod = 128;  // one cycle of a pitched sample: C-4 sounds at kRate / 128 Hz

enum Channel { kKick, kSnare, kHat, kBass, kPadLow, kPadHigh, kLead, kArp, kChannels };
// Numbers start at 1 because 0 in a cell means no instrument. Number i is entry i - 1 of the list
// that Instruments returns, so both orders must change together.
enum InstrumentNumber { iKick = 1, iSnare, iHat, iBass, iPad, iLead, iPluck };

// Effects by their XM numbers.
constexpr uint8_t kArpeggio = 0x0, kPortaUp = 0x1, kPortaDown = 0x2, kTonePorta = 0x3,
                  kVibrato = 0x4, kVolumeSlide = 0xA;

// The fixed start makes every run produce the same noise. Snare and hat draw from this one state
// in turn, so changing the snare's length changes the hat's sample too.
uint32_t noiseState = 0x1234567;
// A linear congruential generator that wraps modulo 2^32. The upper 24 bits are kept, as the low
// ones repeat soonest; dividing by 2^23 gives 0 to just under 2, and subtracting 1 centres that on
// zero.
double Noise() {
    noiseState = noiseState * 1664525u + 1013904223u;
    return static_cast<double>(noiseState >> 8) / static_cast<double>(1 << 23) - 1.0;
}

// Maps -1..1 to 16 bits. Louder input is cut at the limits, because converting an out-of-range
// double to int16_t is undefined.
int16_t Clamp(double value) {
    value = std::round(value * 32767.0);
    if (value > 32767)
        value = 32767;
    if (value < -32767)
        value = -32767;
    return static_cast<int16_t>(value);
}

// Renders a sample without a loop by calling shape with the time in seconds. The calls must run in
// order from t = 0, because the shapes carry a phase or filter state from one sample to the next.
// 0.4 seconds gives 13380 samples.
xm::Sample Drum(const std::string& name, double seconds, double (*shape)(double)) {
    xm::Sample s;
    s.name = name;
    const int length = static_cast<int>(seconds * kRate);
    for (int n = 0; n < length; ++n)
        s.data.push_back(Clamp(shape(n / kRate)));
    s.relativeNote = 24;
    return s;
}

// A sine whose pitch drops from 168 Hz towards 48 Hz; after 0.1 s it is at about 55 Hz. The phase
// is summed step by step, since multiplying a changing frequency by t would give the wrong pitch.
double KickShape(double t) {
    static double phase = 0;
    if (t == 0)
        phase = 0;
    const double frequency = 48.0 + 120.0 * std::exp(-t * 28.0);
    phase += 2 * kPi * frequency / kRate;
    const double click = t < 0.004 ? (1.0 - t / 0.004) * 0.3 : 0.0;
    return (std::sin(phase) * std::exp(-t * 7.5) + click) * 0.95;
}

double SnareShape(double t) {
    static double low = 0;
    // Moves 45% of the way to each new noise value, a simple low-pass filter that dulls the hiss.
    low += (Noise() - low) * 0.45;
    const double body = std::sin(2 * kPi * 190.0 * t) * std::exp(-t * 35.0) * 0.45;
    return (low * 1.3 * std::exp(-t * 16.0) + body) * 0.8;
}

// The difference between neighbouring noise values weakens the low frequencies. It stays within 2
// either way, so the factor 0.45 keeps the result inside 0.9.
double HatShape(double t) {
    static double previous = 0;
    const double n = Noise();
    const double high = n - previous;
    previous = n;
    return high * 0.45 * std::exp(-t * 55.0);
}

// One looped cycle (or several for a detuned pair) built from harmonics.
xm::Sample Tone(const std::string& name, int cycles, double (*wave)(double phase, double detuned)) {
    xm::Sample s;
    s.name = name;
    const int length = kPeriod * cycles;
    for (int n = 0; n < length; ++n) {
        // Phase counts cycles, not radians: with 32 cycles it runs from 0 to just under 32 over
        // 4096 samples, while detuned runs to just under 33. With one cycle detuned would be an
        // octave up, but the waves built that way ignore it.
        const double phase = static_cast<double>(n) / kPeriod;
        // The second voice completes one cycle more over the loop, so the loop stays seamless.
        const double detuned = phase * (cycles + 1) / cycles;
        s.data.push_back(Clamp(wave(phase, detuned)));
    }
    s.loopStart = 0;
    s.loopLength = static_cast<uint32_t>(length);
    s.relativeNote = 24;
    // Without this, C-4 would sound at 33452 / 128, about 261.3 Hz; two steps of 1/128 semitone
    // bring it nearer to 261.6 Hz.
    s.finetune = 2;
    return s;
}

// Adds sines at whole multiples of the base frequency, so the result repeats every cycle and can
// loop. The sum isn't normalised; callers scale it.
double Saw(double phase, int harmonics) {
    double sum = 0;
    for (int k = 1; k <= harmonics; ++k) {
        sum += std::sin(2 * kPi * k * phase) / k * std::exp(-0.12 * k);
    }
    return sum;
}

double BassWave(double phase, double) {
    return Saw(phase, 10) * 0.55 + std::sin(2 * kPi * phase) * 0.3;
}
double PadWave(double phase, double detuned) {
    return (Saw(phase, 7) + Saw(detuned, 7)) * 0.28;
}
double LeadWave(double phase, double) {
    double sum = 0;
    for (int k = 1; k <= 9; k += 2)
        sum += std::sin(2 * kPi * k * phase) / k;
    return sum * 0.5 + std::sin(4 * kPi * phase) * 0.12;
}
double PluckWave(double phase, double) {
    return std::sin(2 * kPi * phase) * 0.55 + std::sin(6 * kPi * phase) * 0.18 +
           std::sin(10 * kPi * phase) * 0.08;
}

// Envelope points pair a tick with a volume of 0 to 64, and sustainPoint is an index into them:
// the bass holds at its third point, volume 36, until the key is released.
std::vector<xm::Instrument> Instruments() {
    std::vector<xm::Instrument> list(7);
    list[0].name = "kick";
    list[0].sample = Drum("kick", 0.4, KickShape);
    list[1].name = "snare";
    list[1].sample = Drum("snare", 0.3, SnareShape);
    list[2].name = "hat";
    list[2].sample = Drum("hat", 0.09, HatShape);
    list[3].name = "bass";
    list[3].sample = Tone("bass", 1, BassWave);
    list[3].volumeEnvelope = {{0, 64}, {6, 44}, {40, 36}};
    list[3].sustainPoint = 2;
    list[3].fadeout = 2048;
    list[4].name = "pad";
    list[4].sample = Tone("pad", 32, PadWave);
    list[4].volumeEnvelope = {{0, 0}, {24, 56}, {60, 48}};
    list[4].sustainPoint = 2;
    list[4].fadeout = 300;
    list[4].vibratoType = 0;
    list[4].vibratoDepth = 2;
    list[4].vibratoRate = 6;
    list[5].name = "lead";
    list[5].sample = Tone("lead", 1, LeadWave);
    list[5].volumeEnvelope = {{0, 50}, {3, 64}, {14, 46}, {40, 40}};
    list[5].sustainPoint = 3;
    list[5].fadeout = 900;
    list[5].vibratoSweep = 24;
    list[5].vibratoDepth = 3;
    list[5].vibratoRate = 10;
    list[6].name = "pluck";
    list[6].sample = Tone("pluck", 1, PluckWave);
    // The envelope itself ends the pluck: it reaches 0 at tick 40, which is 0.8 s at 20 ms a tick,
    // with no key-off needed.
    list[6].volumeEnvelope = {{0, 64}, {4, 40}, {16, 14}, {40, 0}};
    for (auto& instrument : list)
        instrument.sample.volume = 64;
    list[0].sample.volume = 64;
    list[1].sample.volume = 58;
    list[2].sample.volume = 40;
    list[3].sample.volume = 60;
    list[4].sample.volume = 30;
    list[5].sample.volume = 40;
    list[6].sample.volume = 34;
    return list;
}

// "A-3" → XM note number (C-0 is 1).
uint8_t Note(const char* name) {
    static const int semitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int semitone = semitones[name[0] - 'A'];
    if (name[1] == '#')
        ++semitone;
    if (name[1] == 'b')
        --semitone;
    const int octave = name[2] - '0';
    // A-3 gives 3 * 12 + 9 + 1 = 46, and Bb2 gives 2 * 12 + 10 + 1 = 35. The name must be a letter
    // from A to G, a sign and one octave digit, since each is read by its position.
    return static_cast<uint8_t>(octave * 12 + semitone + 1);
}

struct Chord {
    const char* root;  // bass root, octave 2
    const char* low;   // pad notes, octave 3-4
    const char* high;
    uint8_t arpeggio;  // intervals above the pluck's root
};

// Each hex digit of the last value counts semitones: 0x37 adds 3 and 7, as in a minor chord, and
// 0x47 adds 4 and 7, as in a major one.
const Chord kAm = {"A-2", "C-4", "E-4", 0x37};
const Chord kF = {"F-2", "A-3", "C-4", 0x47};
const Chord kC = {"C-3", "E-4", "G-4", 0x47};
const Chord kG = {"G-2", "B-3", "D-4", 0x47};
const Chord kEm = {"E-2", "G-3", "B-3", 0x37};
const Chord kDm = {"D-3", "F-3", "A-3", 0x37};
const Chord kBb = {"Bb2", "D-4", "F-4", 0x47};
const Chord kE = {"E-2", "G#3", "B-3", 0x47};

// Fills one pattern of 64 rows. Set replaces a cell's note, instrument and effect, while Effect
// leaves the note alone, so an effect added to a cell with a note must be written after the note.
struct Writer {
    xm::Pattern pattern{64, kChannels};
    // A negative volume leaves the volume column untouched. Otherwise 0x10 is the column's value
    // for volume 0: 40 becomes 54 and is stored as 0x46, and anything from 48 up is held at 64.
    void Set(int row, int channel, uint8_t note, uint8_t instrument, int volume = -1,
             uint8_t effect = 0, uint8_t parameter = 0) {
        xm::Cell& cell = pattern.cells[row][channel];
        cell.note = note;
        cell.instrument = instrument;
        // The mix leaves headroom at 1.35 times the written levels.
        if (volume >= 0)
            cell.volume = static_cast<uint8_t>(0x10 + std::min(64, volume * 135 / 100));
        cell.effect = effect;
        cell.parameter = parameter;
    }
    void Effect(int row, int channel, uint8_t effect, uint8_t parameter) {
        pattern.cells[row][channel].effect = effect;
        pattern.cells[row][channel].parameter = parameter;
    }
};

struct Section {
    const Chord* chords[4];
};

const Section kVerse = {{&kAm, &kF, &kC, &kG}};
const Section kChorus = {{&kF, &kG, &kEm, &kAm}};
const Section kBridge = {{&kDm, &kBb, &kAm, &kE}};

void Pads(Writer& w, const Section& section, int volume) {
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& chord = *section.chords[bar];
        w.Set(bar * 16, kPadLow, Note(chord.low), iPad, volume);
        w.Set(bar * 16, kPadHigh, Note(chord.high), iPad, volume);
    }
}

void Arpeggios(Writer& w, const Section& section, int volume, bool fadeIn) {
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& chord = *section.chords[bar];
        // The pluck takes the low pad note and moves it to octave 5: C-4 becomes C-5, and G#3
        // becomes G#5.
        std::string root = chord.low;
        root[2] = '5';
        for (int step = 0; step < 16; step += 4) {
            w.Set(bar * 16 + step, kArp, Note(root.c_str()), iPluck, volume, kArpeggio,
                  chord.arpeggio);
        }
    }
    // The fade writes the volume column directly, without the scaling in Set. The note on row 4
    // gets 12, and later notes climb with their row until row 28 reaches a target of 36; rows
    // between notes slide upwards.
    if (fadeIn) {
        w.pattern.cells[0][kArp].volume = 0x10 + 8;
        for (int row = 1; row < 64; ++row) {
            if (w.pattern.cells[row][kArp].note == 0)
                w.Effect(row, kArp, kVolumeSlide, 0x10);
            else
                w.pattern.cells[row][kArp].volume =
                    static_cast<uint8_t>(0x10 + std::min(volume, 8 + row));
        }
    }
}

void Bass(Writer& w, const Section& section, bool busy) {
    static const int steps[] = {0, 3, 6, 8, 11, 14};
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& chord = *section.chords[bar];
        const uint8_t root = Note(chord.root);
        // Steps 6 and 14 sound an octave higher; without busy, steps 3 and 11 are left out.
        for (int i = 0; i < 6; ++i) {
            if (!busy && (i == 1 || i == 4))
                continue;
            const uint8_t note = (i == 2 || i == 5) ? root + 12 : root;
            w.Set(bar * 16 + steps[i], kBass, note, iBass, 48);
        }
        // A short slide up into the next bar on the last step.
        if (busy && bar % 2 == 1)
            w.Effect(bar * 16 + 15, kBass, kPortaUp, 0x08);
        if (busy && bar == 2)
            w.Effect(bar * 16 + 7, kBass, kPortaDown, 0x04);
    }
}

void Drums(Writer& w, bool kick, bool snare, bool hats, bool fill) {
    for (int row = 0; row < 64; ++row) {
        const int beat = row % 16;
        // Besides the two kicks in each bar, every second bar adds one on step 10, that is on rows
        // 26 and 58.
        if (kick && (beat == 0 || beat == 8 || (beat == 10 && (row / 16) % 2 == 1))) {
            w.Set(row, kKick, Note("C-4"), iKick, 64);
        }
        if (snare && (beat == 4 || beat == 12))
            w.Set(row, kSnare, Note("C-4"), iSnare, 56);
        if (hats && row % 2 == 0)
            w.Set(row, kHat, Note("C-4"), iHat, beat % 4 == 2 ? 48 : 26);
    }
    // The fill comes last and overwrites a snare hit on row 60, taking it from 56 to 44, so the
    // roll rises evenly from 24 to 59 before scaling.
    if (fill) {
        for (int row = 56; row < 64; ++row)
            w.Set(row, kSnare, Note("C-4"), iSnare, 24 + (row - 56) * 5);
    }
}

struct MelodyNote {
    int row;
    const char* note;
    int length;  // rows until the next event, to decide on vibrato
};

// Notes must be in row order, since a glide starts from the one before. A name beginning with =
// releases the key and is caught before Note, which can only look up letters.
void Melody(Writer& w, const std::vector<MelodyNote>& notes, int transpose) {
    for (size_t i = 0; i < notes.size(); ++i) {
        const MelodyNote& m = notes[i];
        if (m.note[0] == '=') {
            w.Set(m.row, kLead, xm::kKeyOff, 0);
            continue;
        }
        const uint8_t note = static_cast<uint8_t>(Note(m.note) + transpose);
        // Every third note glides in from the previous one.
        if (i > 0 && i % 3 == 2) {
            // No instrument and no volume: the sounding note bends to the new pitch instead of
            // being struck again.
            w.Set(m.row, kLead, note, 0, -1, kTonePorta, 0x20);
        } else {
            w.Set(m.row, kLead, note, iLead, 52);
        }
        if (m.length >= 6) {
            // Vibrato waits two rows, so it doesn't replace the glide on the note's own row. A
            // note at row 8 of length 6 gets it on rows 10 to 13, stopping before the next note.
            for (int r = m.row + 2; r < m.row + m.length && r < 64; ++r) {
                w.Effect(r, kLead, kVibrato, 0x46);
            }
        }
    }
}

const std::vector<MelodyNote> kVerseTune = {
    {0, "E-5", 4},  {4, "A-5", 4},  {8, "C-6", 6},  {14, "B-5", 2}, {16, "A-5", 4},
    {20, "F-5", 4}, {24, "A-5", 8}, {32, "G-5", 4}, {36, "E-5", 4}, {40, "C-5", 6},
    {46, "D-5", 2}, {48, "B-4", 4}, {52, "D-5", 4}, {56, "G-5", 6}, {62, "===", 2}};
const std::vector<MelodyNote> kChorusTune = {
    {0, "A-5", 6},  {6, "C-6", 2},  {8, "F-5", 8},  {16, "G-5", 4}, {20, "B-5", 4}, {24, "D-6", 8},
    {32, "E-6", 6}, {38, "D-6", 2}, {40, "B-5", 8}, {48, "C-6", 4}, {52, "B-5", 4}, {56, "A-5", 8}};
const std::vector<MelodyNote> kBridgeTune = {{0, "F-5", 12}, {12, "E-5", 4},  {16, "D-5", 12},
                                             {28, "F-5", 4}, {32, "E-5", 16}, {48, "G#5", 8},
                                             {56, "B-5", 6}, {62, "===", 2}};

xm::Pattern Build(int index) {
    Writer w;
    switch (index) {
        case 0:  // intro: pads and a pluck fading in
            Pads(w, kVerse, 40);
            Arpeggios(w, kVerse, 36, true);
            break;
        case 1:  // hats and bass join
            Pads(w, kVerse, 44);
            Arpeggios(w, kVerse, 36, false);
            Bass(w, kVerse, false);
            Drums(w, false, false, true, true);
            break;
        case 2:  // the groove
            Pads(w, kVerse, 40);
            Arpeggios(w, kVerse, 30, false);
            Bass(w, kVerse, true);
            Drums(w, true, true, true, false);
            break;
        case 3:  // the tune
            Pads(w, kVerse, 36);
            Bass(w, kVerse, true);
            Drums(w, true, true, true, false);
            Melody(w, kVerseTune, 0);
            break;
        case 4:  // chorus
            Pads(w, kChorus, 40);
            Arpeggios(w, kChorus, 24, false);
            Bass(w, kChorus, true);
            Drums(w, true, true, true, false);
            Melody(w, kChorusTune, 0);
            break;
        case 5:  // chorus again, an octave lower with a fill
            Pads(w, kChorus, 44);
            Arpeggios(w, kChorus, 30, false);
            Bass(w, kChorus, true);
            Drums(w, true, true, true, true);
            Melody(w, kChorusTune, -12);
            break;
        case 6:  // breakdown
            Pads(w, kBridge, 48);
            Melody(w, kBridgeTune, 0);
            w.Set(0, kKick, Note("C-4"), iKick, 64);
            // The slide takes off 1 on each tick but the first, so 5 per row at speed 6: the low
            // pad falls from 64 to silence in about 13 rows while the high one holds.
            for (int row = 48; row < 64; ++row)
                w.Effect(row, kPadLow, kVolumeSlide, 0x01);
            break;
        case 7:  // build-up
            Pads(w, kBridge, 40);
            Arpeggios(w, kBridge, 32, false);
            Bass(w, kBridge, true);
            // The roll tightens from every fourth row to every second at row 32 and to every row
            // at 48. Drums runs afterwards with its snare off, so it doesn't overwrite these hits.
            for (int row = 0; row < 64; row += (row < 32 ? 4 : (row < 48 ? 2 : 1))) {
                w.Set(row, kSnare, Note("C-4"), iSnare, 16 + row * 3 / 4);
            }
            Drums(w, true, false, true, false);
            break;
        default:  // the tune with everything
            Pads(w, kVerse, 40);
            Arpeggios(w, kVerse, 26, false);
            Bass(w, kVerse, true);
            Drums(w, true, true, true, true);
            Melody(w, kVerseTune, 12);
            break;
    }
    return w.pattern;
}

}  // namespace

std::vector<uint8_t> MakeMusic() {
    xm::Module module;
    module.name = "Sprite";
    module.channels = kChannels;
    module.speed = 6;
    module.tempo = 125;
    // A pattern's place in this list is the number that order refers to, so the patterns must be
    // built in rising order.
    for (int i = 0; i < 9; ++i)
        module.patterns.push_back(Build(i));
    // At 6 ticks of 20 ms a row, a pattern lasts 7.68 s and the twelve entries about 92 s.
    module.order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5};
    // Repeats start at the third entry, the groove, so the intro plays only once.
    module.restart = 2;
    module.instruments = Instruments();
    return xm::Write(module);
}
