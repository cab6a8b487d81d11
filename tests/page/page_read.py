#!/usr/bin/env python3
"""What a browser made of the page, as JSON for jq.

  page_read.py dom FILE   the DOM Chromium dumped: every element's tag
                          counted, each table (by id) as its rows of cells,
                          each cell's text, class and list items, the
                          scripts' texts, the paragraphs' texts by class,
                          each link's href and text, and each SVG's
                          titles and texts by its id
  page_read.py png FILE   a screenshot: its size, how many colours it holds,
                          the share of pixels that are not the background,
                          and how many pixels carry each of the colours given
                          as further arguments (#rrggbb)
"""
import json
import struct
import sys
import zlib
from html.parser import HTMLParser

# Elements that have no end tag.
VOID = {"meta", "input", "br", "img", "link", "hr", "col", "source", "wbr", "area", "base"}


class Dom(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = {}
        self.tables = {}
        self.scripts = []
        self.inputs = []
        self.stack = []
        self.table = None
        self.row = None
        self.cell = None
        self.script = None
        self.paragraphs = {}
        self.paragraph = None
        self.items = []
        self.item = None
        self.links = []
        self.link = None
        self.svgs = {}
        self.svg = None
        self.svg_text = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag == "input":
            self.inputs.append(attrs)
        if tag in VOID:
            return
        self.stack.append(tag)
        if tag == "table":
            self.table = {"class": attrs.get("class", ""), "head": [], "rows": []}
            self.tables[attrs.get("id", "table%d" % len(self.tables))] = self.table
        elif tag == "tr" and self.table is not None:
            self.row = {"class": attrs.get("class", ""), "id": attrs.get("id", ""), "cells": []}
        elif tag in ("td", "th") and self.row is not None:
            self.cell = {"tag": tag, "class": attrs.get("class", ""), "text": ""}
        elif tag == "script":
            self.script = ""
        elif tag == "p" and "class" in attrs:
            self.paragraph = [attrs["class"], ""]
        elif tag == "li":
            self.item = ""
        elif tag == "a":
            self.link = {"href": attrs.get("href"), "text": ""}
        elif tag == "svg":
            self.svg = {"titles": [], "texts": [], "rects": 0}
            self.svgs[attrs.get("id", "svg%d" % len(self.svgs))] = self.svg
        elif self.svg is not None and tag in ("title", "text"):
            self.svg_text = [tag, ""]
        if self.svg is not None and tag == "rect":
            self.svg["rects"] += 1

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        while self.stack:
            if self.stack.pop() == tag:
                break
        if tag in ("td", "th") and self.cell is not None:
            self.row["cells"].append(self.cell)
            self.cell = None
        elif tag == "tr" and self.row is not None:
            if "thead" in self.stack:
                self.table["head"] = [c["text"] for c in self.row["cells"]]
            else:
                self.table["rows"].append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "script" and self.script is not None:
            self.scripts.append(self.script)
            self.script = None
        elif tag == "p" and self.paragraph is not None:
            self.paragraphs[self.paragraph[0]] = self.paragraph[1]
            self.paragraph = None
        elif tag == "a" and self.link is not None:
            self.links.append(self.link)
            self.link = None
        elif tag == "svg":
            self.svg = None
        elif tag in ("title", "text") and self.svg_text is not None:
            self.svg[self.svg_text[0] + "s"].append(self.svg_text[1])
            self.svg_text = None
        elif tag == "li" and self.item is not None:
            if self.cell is not None:
                self.cell.setdefault("items", []).append(self.item)
            self.item = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data
        if self.script is not None:
            self.script += data
        if self.paragraph is not None:
            self.paragraph[1] += data
        if self.item is not None:
            self.item += data
        if self.link is not None:
            self.link["text"] += data
        if self.svg_text is not None:
            self.svg_text[1] += data


def read_dom(path):
    dom = Dom()
    with open(path, encoding="utf-8") as f:
        dom.feed(f.read())
    dom.close()
    return {"tags": dom.tags, "tables": dom.tables, "scripts": dom.scripts, "inputs": dom.inputs,
            "paragraphs": dom.paragraphs, "links": dom.links, "svgs": dom.svgs}


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path, wanted):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("%s: not a PNG file" % path)
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise SystemExit("%s: only 8-bit RGB or RGBA without interlace is read" % path)
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    counts = {}
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, corner)) & 0xFF
        for x in range(0, stride, channels):
            pixel = bytes(line[x:x + 3])
            counts[pixel] = counts.get(pixel, 0) + 1
        previous = line
    background = max(counts, key=counts.get)
    total = width * height
    return {
        "width": width,
        "height": height,
        "colours": len(counts),
        "background": "#" + background.hex(),
        "not_background": (total - counts[background]) / total,
        "pixels": {w: counts.get(bytes.fromhex(w.lstrip("#")), 0) for w in wanted},
    }


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("dom", "png"):
        raise SystemExit(__doc__)
    if sys.argv[1] == "dom":
        result = read_dom(sys.argv[2])
    else:
        result = read_png(sys.argv[2], sys.argv[3:])
    json.dump(result, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
