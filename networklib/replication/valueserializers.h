#pragma once
// Small values of replicated state in as few bits as possible: a presence bit for a value that
// did not change, short forms for the common cases (a zero height, a uniform scale, equal pair
// members, grey colours, default colour parameters) and run-length compressed arrays of 16-bit
// values.
//
// Writers cannot fail. Readers return false when the stream runs out or a value is malformed,
// and leave what the stream marks absent as it was, so that a reader applies a delta onto the
// receiver's value. Floats travel as their 32-bit patterns in network byte order.
#include <cstdint>

#include "mathlib/colour.h"
#include "mathlib/vector.h"

namespace RakNet {
class BitStream;
}

// present: 1 and the float; absent: 0.
void SerializeOptionalFloat(RakNet::BitStream& out, float value, bool present);
bool DeserializeOptionalFloat(RakNet::BitStream& in, float& value);
// A float that is mostly zero: present and of magnitude at most 1.1920929e-7 is one more 0 bit
// and arrives as exactly 0.
void SerializeOptionalNonZeroFloat(RakNet::BitStream& out, float value, bool present);

// x, y and z each as an optional float.
void SerializeOptionalFloat3(RakNet::BitStream& out, const Vector3& value, bool presentX, bool presentY, bool presentZ);
bool DeserializeOptionalFloat3(RakNet::BitStream& in, Vector3& value);
// A position: y as an optional non-zero float.
void SerializeOptionalVector3(RakNet::BitStream& out, const Vector3& value, bool presentX, bool presentY,
                              bool presentZ);
bool DeserializeOptionalVector3(RakNet::BitStream& in, Vector3& value);
// A scale: one float when uniform, x once when x equals z.
void SerializeOptionalTuple(RakNet::BitStream& out, const Vector3& value, bool presentX, bool presentY, bool presentZ);
bool DeserializeOptionalTuple(RakNet::BitStream& in, Vector3& value);
// Two floats that are often equal.
void SerializeFloatPair(RakNet::BitStream& out, const Vector2& value, bool presentFirst, bool presentSecond);
bool DeserializeFloatPair(RakNet::BitStream& in, Vector2& value);

// A grey (r = g = b) as 1, r and a (18 bits); any other as 0 and the 32-bit value (33 bits).
void SerializeColour(RakNet::BitStream& out, PackedColour colour);
bool DeserializeColour(RakNet::BitStream& in, PackedColour& colour);
// The five parameters, each as a change bit and, when it is not the default, its value. The
// reader applies each through the setters: an absent one becomes the default, not what the
// receiver had. Hue, saturation and brightness are applied only when all three were read.
void SerializeColourParams(RakNet::BitStream& out, const ColourParams& params);
bool DeserializeColourParams(RakNet::BitStream& in, ColourParams& params);
bool DeserializeHueSaturationBrightness(RakNet::BitStream& in, uint16_t& hue, uint16_t& saturation,
                                        uint16_t& brightness);

// count values that both sides know the number of: run-length records when that saves at
// least one word, else raw. The reader changes values only when it read a whole valid array.
void SerializeCompressedU16Array(RakNet::BitStream& out, const uint16_t* values, uint32_t count);
bool DeserializeCompressedU16Array(RakNet::BitStream& in, uint16_t* values, uint32_t count);

// What the run-length coders answer when the records do not fit.
inline constexpr uint32_t kRunsDoNotFit = 0xFFFFFFFFu;
// Records: a header n of 1 to 128 and one value repeated n times, or a header 128 + n and n
// literal values. Returns the number of words written to destination (which has room for
// count), or kRunsDoNotFit when the records would need more than count words.
uint32_t CompressU16Runs(const uint16_t* source, uint16_t* destination, uint32_t count);
// Decodes sourceWords words of records: the number of values written (at most count), or
// kRunsDoNotFit when a record overruns the source or would produce more than count values.
uint32_t DecompressU16Runs(const uint16_t* source, uint16_t* destination, uint32_t count, uint32_t sourceWords);
