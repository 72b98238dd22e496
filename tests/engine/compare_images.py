"""Compares the screen (a PPM) with a peer's snapshot (a PNG): prints "equal 99", "differ PSNR"
(in dB, over the RGB channels), or "size W1xH1 W2xH2" when the sizes differ."""
import math
import sys

from PIL import Image, ImageChops, ImageStat


def main(argv):
    a = Image.open(argv[1]).convert("RGB")
    b = Image.open(argv[2]).convert("RGB")
    if a.size != b.size:
        print("size %dx%d %dx%d" % (a.size + b.size))
        return 0
    diff = ImageChops.difference(a, b)
    if diff.getbbox() is None:
        print("equal 99")
        return 0
    rms = ImageStat.Stat(diff).rms
    mse = sum(r * r for r in rms) / len(rms)
    print("differ %.2f" % (10 * math.log10(255.0 * 255.0 / mse) if mse > 0 else 99.0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
