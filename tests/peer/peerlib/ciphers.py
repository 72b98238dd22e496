"""Frame decryption: single DES (key bits mirrored within each byte, the VNC convention) or AES-128,
both ECB, under a cipher key derived from the 8-digit session key by the shared key scrambler."""

import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DES_BLOCK = 8
AES_BLOCK = 16


class Scrambler:
    """The shift-register transform of each 16-bit little-endian key word. The four constants are
    fixed values that the PC and every projector share; see README.md."""

    def __init__(self, tap, mask, offset, out_bit):
        if tap <= 0 or not 16 <= out_bit <= 31:
            raise ValueError("scrambler tap must be non-zero and the output bit 16..31")
        self.taps = tap.bit_length() - 1   # position of the tap constant's highest set bit
        self.mask = mask & 0xFFFFFFFF
        self.offset = offset
        self.out_bit = out_bit
        self.low = (1 << self.taps) - 1

    def word(self, w):
        steps = (w & 0xFFF) + self.offset
        s = w & 0xFFFF
        result = 0
        for _ in range(steps):
            # Bit 0 of the XOR of (s & mask) >> j over j < taps is the parity of those low bits.
            f = bin(s & self.mask & self.low).count("1") & 1
            result = ((result << 1) | ((s >> self.out_bit) & 1)) & 0xFFFFFFFF
            s = ((s << 1) | f) & 0xFFFFFFFF
        return result & 0xFFFF

    def key(self, session_key):
        if len(session_key) < 8:
            raise ValueError("a session key has 8 bytes")
        words = struct.unpack("<4H", bytes(session_key[:8]))
        return struct.pack("<4H", *(self.word(w) for w in words))


def mirror_bits(key):
    """Each byte's bit i takes the place of bit 7 - i."""
    return bytes(int("{:08b}".format(b)[::-1], 2) for b in key)


class FrameCipher:
    """Decrypts frames of the form: encrypted length block (32-bit big-endian plain length, zeros),
    then the plain bytes, zero-padded to whole blocks."""

    def __init__(self, mode, cipher_key):
        key = bytes(cipher_key)
        if mode == 2:
            self.block = AES_BLOCK
            # The 8-byte cipher key K makes the AES-128 key K followed by K.
            algo = algorithms.AES(key + key if len(key) == 8 else key)
            self.name = "aes"
        else:
            self.block = DES_BLOCK
            # Three equal keys make triple DES single DES.
            algo = algorithms.TripleDES(mirror_bits(key) * 3)
            self.name = "des"
        self.cipher = Cipher(algo, modes.ECB())

    def decrypt_blocks(self, data):
        if len(data) % self.block:
            raise ValueError("%d bytes are not whole %d-byte blocks" % (len(data), self.block))
        d = self.cipher.decryptor()
        return d.update(bytes(data)) + d.finalize()

    def encrypt_blocks(self, data):
        e = self.cipher.encryptor()
        return e.update(bytes(data)) + e.finalize()

    def length_block(self, first):
        """Plain length from the first (encrypted) block; ValueError when it is not a length block."""
        plain = self.decrypt_blocks(first)
        if any(plain[4:]):
            raise ValueError("length block is not a length followed by zeros")
        return struct.unpack(">I", plain[:4])[0]

    def body_size(self, length):
        return -(-length // self.block) * self.block

    def decrypt_body(self, body, length):
        """Plain bytes of a body of whole blocks; the padding after the length must be zero."""
        if len(body) != self.body_size(length):
            raise ValueError("body of %d bytes for a plain length of %d" % (len(body), length))
        plain = self.decrypt_blocks(body)
        if any(plain[length:]):
            raise ValueError("padding after the plain length is not zero")
        return plain[:length]

    def encrypt_frame(self, plain):
        """The sender's side, for the self-tests and the demo tools."""
        b = self.block
        head = self.encrypt_blocks(struct.pack(">I", len(plain)).ljust(b, b"\0"))
        padded = bytes(plain) + bytes(self.body_size(len(plain)) - len(plain))
        return head + self.encrypt_blocks(padded)
