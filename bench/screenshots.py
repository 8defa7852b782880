"""Screenshots of the main window, and how two of them differ.

`steady_screenshot` takes the main page once it has settled (its animations
at rest); `compare_png`
says whether two shots are the same picture, pixel for pixel ("identical"),
or how many pixels differ. The PNG reader is the standard library's zlib
and the format's five row filters, so the benches need no imaging package;
it reads what the web driver writes (8-bit grey, RGB or RGBA, with or
without alpha, not interlaced).
"""
import struct
import sys
import time
import zlib


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """(width, height, channels, rows): rows is a list of bytes, one per line,
    `channels` bytes per pixel. Raises ValueError for what it cannot read."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"unsupported PNG (depth {depth}, colour type {colour}, interlace {interlace})")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up_left = prev[i - channels] if i >= channels else 0
                line[i] = (line[i] + _paeth(left, prev[i], up_left)) & 0xFF
        elif kind != 0:
            raise ValueError(f"unknown row filter {kind}")
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def compare_png(a, b):
    """"identical" when both pictures have the same size and pixels (the
    files themselves may differ in how they were compressed), else what
    differs: the sizes, or the count of differing pixels with the largest
    difference in one channel (a step or two is the anti-aliasing varying
    between two paints of the same page, as at rounded corners) and the box
    around them."""
    if a == b:
        return "identical"
    wa, ha, ca, rows_a = decode_png(a)
    wb, hb, cb, rows_b = decode_png(b)
    if (wa, ha) != (wb, hb):
        return f"sizes differ: {wa}x{ha} and {wb}x{hb}"
    if ca != cb:
        return f"pixel formats differ: {ca} and {cb} channels"
    differing, most, xs, ys = 0, 0, [], []
    for y, (ra, rb) in enumerate(zip(rows_a, rows_b)):
        if ra == rb:
            continue
        for x in range(0, len(ra), ca):
            if ra[x:x + ca] != rb[x:x + ca]:
                differing += 1
                most = max(most, max(abs(p - q) for p, q in zip(ra[x:x + ca], rb[x:x + ca])))
                xs.append(x // ca)
                ys.append(y)
    box = f"x {min(xs, default=0)}..{max(xs, default=0)}, y {min(ys, default=0)}..{max(ys, default=0)}"
    if differing == 0:
        return "identical"
    return f"{differing} of {wa * ha} pixels differ, by at most {most} in a channel, within {box}"


# Makes the shot comparable and makes it come at all. Animations (the brand
# mark's laps) are shown at their end, or at their start for one that never
# ends, so two shots show the same frame however far each had got. And the
# engine takes a page's picture at its next presentation update, which a page
# at rest never has (the driver's call then hangs): a pixel is repainted on
# every frame while the shot is taken, in one fully transparent colour or
# another, which leaves the picture as it was.
HOLD_STILL = """
  const held = [];
  for (const a of document.getAnimations()) {
    if (a.effect && a.effect.getComputedTiming().endTime === Infinity) {
      if (a.playState === 'running') held.push(a);
      a.pause();
      a.currentTime = 0;
    } else {
      try { a.finish(); } catch { a.pause(); }  // one that cannot finish stays where it is
    }
  }
  const nudge = document.createElement('div');
  nudge.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
  document.documentElement.appendChild(nudge);
  let n = 0;
  const step = () => {
    if (!nudge.isConnected) return;
    nudge.style.background = n++ % 2 ? 'rgba(0, 0, 0, 0)' : 'rgba(255, 255, 255, 0)';
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  window.__qbkBenchRelease = () => { nudge.remove(); for (const a of held) a.play(); };
"""
RELEASE = "if (window.__qbkBenchRelease) { window.__qbkBenchRelease(); delete window.__qbkBenchRelease; }"


def screenshot(app):
    """The main page's picture, its animations at rest."""
    app.driver.execute_script(HOLD_STILL)
    try:
        return app.driver.get_screenshot_as_png()
    finally:
        app.driver.execute_script(RELEASE)


def steady_screenshot(app, timeout=40):
    """The main window without the update check's notice, which comes (10 s
    after start) and goes on its own timers: a shot counts when the notice
    was absent before it and still is after it (its fade has no element of
    its own). None when the driver gives no picture."""
    app.window("main")
    notice = "return !!document.querySelector('[data-part=update-backdrop]')"
    deadline = time.time() + timeout
    while time.time() < deadline:
        if app.driver.execute_script(notice):
            time.sleep(0.2)
            continue
        time.sleep(0.4)  # a fade-out that just ended
        try:
            shot = screenshot(app)
        except Exception as e:  # noqa: BLE001 - a figure the bench can do without
            print(f"screenshot failed: {e.__class__.__name__}", file=sys.stderr)
            return None
        time.sleep(0.4)  # a notice that began to fade in meanwhile is in the page by now
        if not app.driver.execute_script(notice):
            return shot
    return None


def settle_first_screen(app):
    """Waits until the main page shows its first screen with its fonts."""
    app.window("main")
    app.wait_for(lambda: app.driver.execute_script(
        "return !document.querySelector('[data-screen=spinner]') && document.fonts.status === 'loaded'"),
        "the first screen", 30)
    time.sleep(1)  # the start's own work settles
