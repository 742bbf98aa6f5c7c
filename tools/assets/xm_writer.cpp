/*
 * Turns a Module into the bytes of an XM file, held in memory. Write puts down the song header and
 * order table, then the patterns, then the instruments, each followed by its one sample; all of
 * them append to the same little-endian byte buffer. The format has no index, so a reader finds
 * the next part from the sizes stored in the one before, and those constants must match what is
 * written. Nothing is checked here: the caller keeps counts and values within their fields.
 */
#include "tools/assets/xm_writer.h"

#include <algorithm>
#include <cstring>

namespace xm {
namespace {

struct Bytes {
    std::vector<uint8_t> out;
    void U8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text(const std::string& text, size_t size) {
        // Longer text is cut and shorter text padded with zeros, so the field keeps its width;
        // text that fills it has no terminator.
        for (size_t i = 0; i < size; ++i)
            U8(i < text.size() ? text[i] : 0);
    }
    void Patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

void WritePattern(Bytes& b, const Pattern& pattern, int channels) {
    // Packed apart first, because the packed size is written ahead of the data.
    Bytes packed;
    for (const auto& row : pattern.cells) {
        for (int c = 0; c < channels; ++c) {
            const Cell& cell = row[c];
            // The top bit marks a packed cell and the low bits tell which bytes follow. A cell
            // with note 49 and instrument 1 becomes 0x83, 49, 1; an empty one is the single byte
            // 0x80.
            uint8_t mask = 0x80;
            if (cell.note)
                mask |= 1;
            if (cell.instrument)
                mask |= 2;
            if (cell.volume)
                mask |= 4;
            if (cell.effect)
                mask |= 8;
            if (cell.parameter)
                mask |= 16;
            packed.U8(mask);
            if (cell.note)
                packed.U8(cell.note);
            if (cell.instrument)
                packed.U8(cell.instrument);
            if (cell.volume)
                packed.U8(cell.volume);
            if (cell.effect)
                packed.U8(cell.effect);
            if (cell.parameter)
                packed.U8(cell.parameter);
        }
    }
    // Length of the pattern header, this field included: 4 + 1 + 2 + 2.
    b.U32(9);
    b.U8(0);
    b.U16(pattern.rows);
    b.U16(static_cast<uint32_t>(packed.out.size()));
    b.out.insert(b.out.end(), packed.out.begin(), packed.out.end());
}

void WriteInstrument(Bytes& b, const Instrument& instrument) {
    const size_t start = b.out.size();
    b.U32(263);
    b.Text(instrument.name, 22);
    b.U8(0);
    b.U16(1);
    // Size of a sample header, as written further down: three 32-bit fields, six bytes and a
    // 22-byte name.
    b.U32(40);
    // Maps all 96 notes to the instrument's first sample.
    for (int i = 0; i < 96; ++i)
        b.U8(0);
    // The table has room for 12 points, so an envelope must not hold more: the count stored below
    // is its full size.
    for (int i = 0; i < 12; ++i) {
        const bool used = i < static_cast<int>(instrument.volumeEnvelope.size());
        b.U16(used ? instrument.volumeEnvelope[i].tick : 0);
        b.U16(used ? instrument.volumeEnvelope[i].value : 0);
    }
    // No panning envelope: every point centred.
    for (int i = 0; i < 12; ++i) {
        b.U16(0);
        b.U16(32);
    }
    b.U8(static_cast<uint32_t>(instrument.volumeEnvelope.size()));
    b.U8(0);
    b.U8(instrument.sustainPoint >= 0 ? instrument.sustainPoint : 0);
    b.U8(0);
    b.U8(0);
    b.U8(0);
    b.U8(0);
    b.U8(0);
    uint8_t volumeType = instrument.volumeEnvelope.empty() ? 0 : 1;
    if (instrument.sustainPoint >= 0)
        volumeType |= 2;
    b.U8(volumeType);
    b.U8(0);
    b.U8(instrument.vibratoType);
    b.U8(instrument.vibratoSweep);
    b.U8(instrument.vibratoDepth);
    b.U8(instrument.vibratoRate);
    b.U16(instrument.fadeout);
    // The fields above take 241 bytes; zeros fill up to the size declared at the start.
    while (b.out.size() - start < 263)
        b.U8(0);

    const Sample& s = instrument.sample;
    // Length and loop are stored in bytes, while Sample counts 16-bit values.
    b.U32(static_cast<uint32_t>(s.data.size() * 2));
    b.U32(s.loopStart * 2);
    b.U32(s.loopLength * 2);
    b.U8(s.volume);
    b.U8(static_cast<uint8_t>(s.finetune));
    // 0x10 marks 16-bit data and 1 a forward loop.
    b.U8((s.loopLength ? 1 : 0) | 0x10);
    b.U8(s.panning);
    b.U8(static_cast<uint8_t>(s.relativeNote));
    b.U8(0);
    b.Text(s.name, 22);
    // Samples are stored as differences, which may wrap: from -30000 to 30000 the step of 60000 is
    // stored as -5536, and a reader's 16-bit addition wraps back to 30000.
    int16_t previous = 0;
    for (int16_t value : s.data) {
        b.U16(static_cast<uint16_t>(static_cast<int16_t>(value - previous)));
        previous = value;
    }
}

}  // namespace

std::vector<uint8_t> Write(const Module& module) {
    Bytes b;
    b.Text("Extended Module: ", 17);
    b.Text(module.name, 20);
    b.U8(0x1A);
    b.Text("make_assets", 20);
    b.U16(0x0104);
    // Header size counted from this field: 4 bytes, eight 16-bit values and the 256-byte order
    // table.
    b.U32(276);
    b.U16(static_cast<uint32_t>(module.order.size()));
    b.U16(module.restart);
    b.U16(module.channels);
    b.U16(static_cast<uint32_t>(module.patterns.size()));
    b.U16(static_cast<uint32_t>(module.instruments.size()));
    b.U16(1);  // linear frequency table
    b.U16(module.speed);
    b.U16(module.tempo);
    for (int i = 0; i < 256; ++i) {
        b.U8(i < static_cast<int>(module.order.size()) ? module.order[i] : 0);
    }
    for (const Pattern& pattern : module.patterns)
        WritePattern(b, pattern, module.channels);
    for (const Instrument& instrument : module.instruments)
        WriteInstrument(b, instrument);
    return b.out;
}

}  // namespace xm
