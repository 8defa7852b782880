// Filler words per 100 words over the history weeks, one line per series.
import { useEffect, useRef, useState } from 'preact/hooks';
import { FONT_MONO, palette } from '../../theme';
import type { Style } from '../../ui';
import { TREND, trendGeometry, trendSeries, weekLabel, type WeekSummary } from './model';

const seriesColour = { Dictation: palette.ink, Meetings: palette.limeink } as const;

const legendStyle: Style = { display: 'flex', alignItems: 'center', gap: 18, fontSize: 12.5, color: palette.ink2 };
const legendItem: Style = { display: 'flex', alignItems: 'center', gap: 6 };
const swatch = (colour: string): Style => ({ width: 12, height: 2, background: colour, display: 'inline-block' });
const axisText = { fontFamily: FONT_MONO, fontSize: 10, fill: palette.ink3, letterSpacing: '0.04em' };

export function TrendChart({ history, caption }: { history: WeekSummary[]; caption: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(600);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver((entries) => {
      const w = Math.round(entries[0]?.contentRect.width ?? 0);
      if (w > 0) setWidth(w);
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const series = trendSeries(history);
  const g = trendGeometry(series, history.length, width);
  // The box is always there, so the observer follows it from the first render.
  if (!g) {
    return (
      <div ref={box}>
        <p style={{ color: palette.ink3, fontSize: 14, margin: 0 }}>No trend data yet.</p>
      </div>
    );
  }
  const n = history.length;
  const mid = Math.floor(n / 2);
  const labelled = [...new Set([0, mid, n - 1])];
  return (
    <div ref={box} data-chart="trend" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={legendStyle}>
        {series.map((s) => (
          <span key={s.name} style={legendItem}>
            <span style={swatch(seriesColour[s.name])} />
            {s.name}
          </span>
        ))}
        <span style={{ marginLeft: 'auto', color: palette.ink3 }}>{caption}</span>
      </div>
      <svg width={width} height={TREND.height} viewBox={`0 0 ${width} ${TREND.height}`} role="img" aria-label={`Filler words ${caption}`}>
        {g.grid.map((line) => (
          <g key={line.value}>
            <line x1={TREND.left} x2={width - TREND.right} y1={line.y} y2={line.y} stroke={palette.line} stroke-width={1} />
            <text x={TREND.left - 10} y={line.y} text-anchor="end" dominant-baseline="middle" style={axisText}>
              {line.label}
            </text>
          </g>
        ))}
        {labelled.map((i) => (
          <text
            key={i}
            x={g.x(i)}
            y={TREND.height - 8}
            text-anchor={i === 0 ? 'start' : i === n - 1 ? 'end' : 'middle'}
            style={axisText}
          >
            {weekLabel(history[i].week_start)}
          </text>
        ))}
        {series.map((s, si) => {
          const colour = seriesColour[s.name];
          const pieces = g.pieces(s.values);
          return (
            <g key={s.name} data-series={s.name}>
              {pieces.map((points, pi) =>
                points.length > 1 ? (
                  <polyline
                    key={`l${pi}`}
                    class="qbk-trend-line"
                    pathLength={1}
                    points={points.map((p) => `${p.x},${p.y}`).join(' ')}
                    fill="none"
                    stroke={colour}
                    stroke-width={2}
                    stroke-linejoin="round"
                    stroke-linecap="round"
                    style={{ animationDelay: `${0.18 * si + 0.1 * pi}s` }}
                  />
                ) : null,
              )}
              {pieces.flat().map((p) => (
                <circle
                  key={`d${p.week}`}
                  class="qbk-trend-dot"
                  cx={p.x}
                  cy={p.y}
                  r={4}
                  fill={colour}
                  stroke={palette.paper}
                  stroke-width={2}
                  style={{ animationDelay: `${0.25 + 0.18 * si + (p.week / Math.max(1, n - 1)) * 0.75}s` }}
                />
              ))}
            </g>
          );
        })}
      </svg>
    </div>
  );
}
