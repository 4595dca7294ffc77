#!/usr/bin/env python3
"""Draws the cost per operation against the number of keys from the CSV that
`btree_bench --sizes ... --csv FILE` writes: one panel per order and phase,
one line per side, both axes logarithmic. Plain SVG, no libraries. With
--before, the engine's lines of an earlier run (a CSV of the same columns)
are drawn dashed beside them.

    bench/plot_growth.py [--before EARLIER.csv] growth.csv bench/growth.svg
"""
import csv
import math
import sys

PANELS = [("random", "insert"), ("random", "find"), ("sorted", "insert"), ("sorted", "find")]
COLOURS = ["#d62728", "#e377c2", "#ff7f0e", "#1f77b4", "#8c564b", "#17becf", "#2ca02c", "#9467bd"]
W, H = 330, 250          # one panel
LEFT, RIGHT, TOP, BOTTOM = 56, 12, 28, 40


def nice_ticks(lo, hi):
    ticks = []
    e = math.floor(math.log10(lo))
    while 10 ** e <= hi * 1.0001:
        for m in (1, 2, 5):
            v = m * 10 ** e
            if lo / 1.0001 <= v <= hi * 1.0001:
                ticks.append(v)
        e += 1
    return ticks


def label(v):
    if v >= 1e6:
        return f"{v / 1e6:g}M"
    if v >= 1e3:
        return f"{v / 1e3:g}k"
    return f"{v:g}"


def colour_of(sides, side):
    """An earlier run's line takes the colour of the same side now."""
    base = side[: -len(", before")] if side.endswith(", before") else side
    return COLOURS[sides.index(base) % len(COLOURS)]


def main(src, dst, before=None):
    rows = list(csv.DictReader(open(src, newline="")))
    sides = []
    for r in rows:
        if r["side"] not in sides:
            sides.append(r["side"])
    dashed = set()
    if before:
        for r in csv.DictReader(open(before, newline="")):
            if r["side"].startswith("engine"):
                r["side"] += ", before"
                dashed.add(r["side"])
                rows.append(r)
        sides += sorted(dashed)
    sizes = sorted({int(r["keys"]) for r in rows})
    costs = [float(r["ns_per_op"]) for r in rows]
    ylo = 10 ** math.floor(math.log10(min(costs)))
    yhi = 10 ** math.ceil(math.log10(max(costs)))
    xlo, xhi = sizes[0], sizes[-1]
    if xlo == xhi:
        xlo, xhi = xlo / 2, xhi * 2

    out = []
    total_w = 2 * W
    legend_h = 18 * len(sides) + 10
    total_h = 2 * H + legend_h
    out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_w}" height="{total_h}" '
               f'font-family="sans-serif" font-size="11">')
    out.append(f'<rect width="{total_w}" height="{total_h}" fill="white"/>')
    for i, (order, phase) in enumerate(PANELS):
        ox, oy = (i % 2) * W, (i // 2) * H
        pw, ph = W - LEFT - RIGHT, H - TOP - BOTTOM

        def px(x):
            return ox + LEFT + pw * (math.log10(x) - math.log10(xlo)) / (math.log10(xhi) - math.log10(xlo))

        def py(y):
            return oy + TOP + ph * (1 - (math.log10(y) - math.log10(ylo)) / (math.log10(yhi) - math.log10(ylo)))

        out.append(f'<text x="{ox + W / 2}" y="{oy + 16}" text-anchor="middle" font-weight="bold">'
                   f'{order} {phase}</text>')
        out.append(f'<rect x="{ox + LEFT}" y="{oy + TOP}" width="{pw}" height="{ph}" fill="none" stroke="#888"/>')
        for t in nice_ticks(ylo, yhi):
            y = py(t)
            out.append(f'<line x1="{ox + LEFT}" y1="{y:.1f}" x2="{ox + LEFT + pw}" y2="{y:.1f}" stroke="#eee"/>')
            out.append(f'<text x="{ox + LEFT - 4}" y="{y + 4:.1f}" text-anchor="end">{label(t)}</text>')
        for s in sizes:
            x = px(s)
            out.append(f'<text x="{x:.1f}" y="{oy + TOP + ph + 14}" text-anchor="middle">{label(s)}</text>')
        out.append(f'<text x="{ox + LEFT + pw / 2}" y="{oy + H - 6}" text-anchor="middle">keys</text>')
        out.append(f'<text x="{ox + 12}" y="{oy + TOP + ph / 2}" text-anchor="middle" '
                   f'transform="rotate(-90 {ox + 12} {oy + TOP + ph / 2})">ns per operation</text>')
        for k, side in enumerate(sides):
            pts = sorted((int(r["keys"]), float(r["ns_per_op"])) for r in rows
                         if r["side"] == side and r["order"] == order and r["phase"] == phase)
            colour = colour_of(sides, side)
            dash = ' stroke-dasharray="5,3"' if side in dashed else ""
            path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in pts)
            out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
            for x, y in pts:
                out.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="2.5" fill="{colour}"/>')
    for k, side in enumerate(sides):
        y = 2 * H + 14 + 18 * k
        colour = colour_of(sides, side)
        dash = ' stroke-dasharray="5,3"' if side in dashed else ""
        out.append(f'<line x1="{LEFT}" y1="{y - 4}" x2="{LEFT + 24}" y2="{y - 4}" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        out.append(f'<text x="{LEFT + 30}" y="{y}">{side}</text>')
    out.append("</svg>")
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    args = sys.argv[1:]
    earlier = None
    if len(args) == 4 and args[0] == "--before":
        earlier, args = args[1], args[2:]
    if len(args) != 2:
        sys.exit("usage: plot_growth.py [--before EARLIER.csv] GROWTH.csv OUT.svg")
    main(args[0], args[1], earlier)
