"""The messages' emoji render as pictures in the real web view, not as
empty boxes: the page's text goes through the desktop's font fallback, which
needs a colour emoji font (fonts-noto-color-emoji) installed."""
import base64
import struct
import unittest
import zlib

from qbk_e2e import App, SharedAppTest
from selenium.webdriver.common.by import By

# As the dictation messages begin: not signed in, hold longer, no sound.
EMOJI = ["\U0001F512", "\U0001F4A1", "\U0001F507"]

# One cell per emoji, each CELL px wide, in one element: one screenshot.
CELL = 64
SHOW = """
const [text, cell] = arguments;
const row = document.createElement('div');
row.id = 'qbk-emoji';
// Neutral ink on white: any coloured pixel comes from a glyph itself.
row.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;display:flex;color:#000;background:#fff';
for (const ch of text) {
  const c = document.createElement('span');
  c.textContent = ch;
  c.style.cssText = `width:${cell}px;height:${cell}px;font-size:48px;line-height:${cell}px;text-align:center`;
  row.appendChild(c);
}
document.body.appendChild(row);
"""


def png_pixels(png):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(png):
        length, tag = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        pos += 12 + length
        if tag == b"IHDR":
            width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", data)
            assert depth == 8 and kind in (2, 6) and interlace == 0, (depth, kind, interlace)
        elif tag == b"IDAT":
            idat += data
    step = 4 if kind == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * step
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def coloured_shares(png, cells):
    """For each of `cells` equal columns, the share of its pixels that are
    clearly coloured (not grey, black or white)."""
    width, height, rows = png_pixels(png)
    step = width // cells
    shares = []
    for i in range(cells):
        px = [p for row in rows for p in row[i * step:(i + 1) * step]]
        shares.append(sum(1 for (r, g, b) in px if max(r, g, b) - min(r, g, b) > 60) / float(len(px)))
    return shares


class FontsTest(SharedAppTest):

    def test_the_messages_emoji_render_in_colour(self):
        driver = self.app.window("main")
        self.app.run("main", SHOW, "".join(EMOJI), CELL)
        png = base64.b64decode(driver.find_element(By.ID, "qbk-emoji").screenshot_as_base64)
        # A box or a missing glyph is drawn in the black ink alone.
        for emoji, share in zip(EMOJI, coloured_shares(png, len(EMOJI))):
            self.assertGreater(share, 0.05, f"{emoji!r} is not drawn in colour")


if __name__ == "__main__":
    unittest.main()
