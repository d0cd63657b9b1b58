#!/usr/bin/env python3
"""Writes the station's built-in arrival sound: a two-note chime (880 Hz, then 1320 Hz), each
note a sine with its octave at a quarter of the level, a 5 ms attack and an exponential decay;
0.45 s of 16-bit mono PCM at 22,050 Hz. Run from this folder: python3 make_notification_wav.py"""

import math
import struct
import wave

RATE = 22050
NOTES = ((0.00, 880.0), (0.15, 1320.0))  # start (s), frequency (Hz)
LENGTH = 0.45
LEVEL = 0.35


def sample(t):
    value = 0.0
    for start, freq in NOTES:
        u = t - start
        if u < 0:
            continue
        envelope = min(1.0, u / 0.005) * math.exp(-u * 9.0)
        value += envelope * (math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(4 * math.pi * freq * u))
    return value


def main():
    count = int(RATE * LENGTH)
    frames = bytearray()
    for i in range(count):
        fade = min(1.0, (count - i) / (RATE * 0.02))  # no click at the end
        v = max(-1.0, min(1.0, LEVEL * sample(i / RATE) * fade))
        frames += struct.pack("<h", int(round(v * 32767)))
    with wave.open("notification.wav", "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
