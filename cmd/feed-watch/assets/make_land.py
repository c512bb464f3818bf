#!/usr/bin/env python3
"""Writes land.json, the status map's land, from Natural Earth's land polygons
as the npm package world-atlas carries them (TopoJSON).

Usage: make_land.py land-50m.json > land.json

Run by hand when the data is to change (`npm pack world-atlas`, unpack,
run on package/land-50m.json); the build reads only the land.json written.
The rings are simplified (Douglas-Peucker, TOLERANCE degrees), which keeps
the coasts' shapes at the zooms the page offers for a tenth of the points,
and written in hundredths of a degree, each point after a ring's first as
the difference from the one before: {"scale": 100, "rings": [[x0, y0, dx1,
dy1, ...], ...]}, x east and y north.
"""

import json
import sys

TOLERANCE = 0.04  # degrees
SCALE = 100


def decode_arcs(topo):
    sx, sy = topo["transform"]["scale"]
    tx, ty = topo["transform"]["translate"]
    arcs = []
    for arc in topo["arcs"]:
        x = y = 0
        pts = []
        for dx, dy in arc:
            x += dx
            y += dy
            pts.append((x * sx + tx, y * sy + ty))
        arcs.append(pts)
    return arcs


def ring(arcs, indexes):
    out = []
    for i in indexes:
        pts = arcs[i] if i >= 0 else list(reversed(arcs[~i]))
        out.extend(pts if not out else pts[1:])
    return out


def simplify(pts, tol):
    """Douglas-Peucker, iterative; keeps the first and last point."""
    keep = [False] * len(pts)
    keep[0] = keep[-1] = True
    stack = [(0, len(pts) - 1)]
    while stack:
        a, b = stack.pop()
        ax, ay = pts[a]
        bx, by = pts[b]
        dx, dy = bx - ax, by - ay
        norm = (dx * dx + dy * dy) ** 0.5
        best, at = -1.0, -1
        for i in range(a + 1, b):
            px, py = pts[i]
            if norm == 0:
                d = ((px - ax) ** 2 + (py - ay) ** 2) ** 0.5
            else:
                d = abs(dy * (px - ax) - dx * (py - ay)) / norm
            if d > best:
                best, at = d, i
        if best > tol:
            keep[at] = True
            stack.append((a, at))
            stack.append((at, b))
    return [p for p, k in zip(pts, keep) if k]


def main():
    topo = json.load(open(sys.argv[1]))
    arcs = decode_arcs(topo)
    rings = []
    for geom in topo["objects"]["land"]["geometries"]:
        polys = geom["arcs"] if geom["type"] == "MultiPolygon" else [geom["arcs"]]
        for poly in polys:
            for r in poly:
                pts = simplify(ring(arcs, r), TOLERANCE)
                q = []
                for x, y in pts:
                    p = (round(x * SCALE), round(y * SCALE))
                    if not q or p != q[-1]:
                        q.append(p)
                if len(q) < 4:  # a speck at this tolerance
                    continue
                flat = [q[0][0], q[0][1]]
                for (x0, y0), (x1, y1) in zip(q, q[1:]):
                    flat += [x1 - x0, y1 - y0]
                rings.append(flat)
    json.dump({"scale": SCALE, "rings": rings}, sys.stdout, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
