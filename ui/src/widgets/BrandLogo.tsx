// The product mark (four rounded corner brackets, the top-right one in
// lime) and the full logo with the word mark. The lap animation is in the
// main page sheet; other pages show the still mark.
import type { CSSProperties } from 'preact';
import './BrandLogo.css';

type Corner = 'tl' | 'tr' | 'bl' | 'br';

// Top-left bracket in the 80-unit box: an L-shaped band 12 thick, outer edge
// from 8 to 36 with a 20-unit radius (inner radius 8); the other three are
// its mirror images, 8 units apart at the middle of each side.
function bracketPath(corner: Corner): string {
  const fx = corner === 'tr' || corner === 'br';
  const fy = corner === 'bl' || corner === 'br';
  const X = (x: number) => (fx ? 80 - x : x);
  const Y = (y: number) => (fy ? 80 - y : y);
  const flip = fx !== fy;
  const outer = flip ? 0 : 1;
  const inner = flip ? 1 : 0;
  return [
    `M${X(8)} ${Y(36)}`,
    `L${X(8)} ${Y(28)}`,
    `A20 20 0 0 ${outer} ${X(28)} ${Y(8)}`,
    `L${X(36)} ${Y(8)}`,
    `L${X(36)} ${Y(20)}`,
    `L${X(28)} ${Y(20)}`,
    `A8 8 0 0 ${inner} ${X(20)} ${Y(28)}`,
    `L${X(20)} ${Y(36)}`,
    'Z',
  ].join(' ');
}

export const BRACKETS: Record<Corner, string> = {
  tl: bracketPath('tl'),
  tr: bracketPath('tr'),
  bl: bracketPath('bl'),
  br: bracketPath('br'),
};

// The lap runs against the clock, starting top-right.
const LAP: Corner[] = ['tr', 'tl', 'bl', 'br'];

function classes(animated: boolean | undefined, extra: string | undefined): string {
  return ['qbk-brand', animated ? 'is-animated' : '', extra ?? ''].filter(Boolean).join(' ');
}

function MarkPaths() {
  return (
    <>
      {(['tl', 'tr', 'bl', 'br'] as Corner[]).map((c) => (
        <path key={c} class="qbk-brand-mark" d={BRACKETS[c]} />
      ))}
      <path class="qbk-brand-rest" d={BRACKETS.tr} />
      {LAP.map((c, i) => (
        <path key={`lap-${c}`} class={`qbk-brand-lap qbk-brand-lap-${i + 1}`} d={BRACKETS[c]} />
      ))}
    </>
  );
}

export interface BrandLogoProps {
  animated?: boolean;
  className?: string;
  style?: CSSProperties;
}

export function BrandLogo({ animated = false, className, style }: BrandLogoProps) {
  return (
    <svg class={classes(animated, className)} style={style} viewBox="0 0 80 80" role="img" aria-label="Quillbrook">
      <MarkPaths />
    </svg>
  );
}

// Monoline lettering of "quillbrook" (baseline 58, x-height 34, ascenders 16,
// descender 74), each letter starting at its x offset.
function letters(): string[] {
  const out: string[] = [];
  let x = 62;
  const bowl = (cx: number) => `M${cx + 11} 46 A11 12 0 1 1 ${cx - 11} 46 A11 12 0 1 1 ${cx + 11} 46`;
  const advance = (w: number) => {
    x += w + 11;
  };
  // q
  out.push(bowl(x + 11), `M${x + 22} 34 L${x + 22} 74`);
  advance(22);
  // u
  out.push(`M${x} 34 L${x} 47 A10 11 0 0 0 ${x + 20} 47 L${x + 20} 34 M${x + 20} 47 L${x + 20} 58`);
  advance(20);
  // i
  out.push(`M${x} 36 L${x} 58 M${x} 24 L${x} 24.5`);
  advance(0);
  // l l
  out.push(`M${x} 16 L${x} 58`);
  advance(0);
  out.push(`M${x} 16 L${x} 58`);
  advance(0);
  // b
  out.push(`M${x} 16 L${x} 58`, bowl(x + 11));
  advance(22);
  // r
  out.push(`M${x} 34 L${x} 58 M${x} 45 A12 12 0 0 1 ${x + 13} 34`);
  advance(13);
  // o o
  out.push(bowl(x + 11));
  advance(22);
  out.push(bowl(x + 11));
  advance(22);
  // k
  out.push(`M${x} 16 L${x} 58 M${x + 16} 34 L${x} 48 M${x + 5} 44 L${x + 17} 58`);
  return out;
}

const WORD = letters().join(' ');

export interface BrandWordmarkProps extends BrandLogoProps {
  width?: number;
}

/** Height of the full logo at a width (the box is 343 x 80). */
export function wordmarkHeight(width: number): number {
  return Math.round((width * 80) / 343);
}

export function BrandWordmark({ width = 140, animated = false, className, style }: BrandWordmarkProps) {
  return (
    <svg
      class={classes(animated, className)}
      style={style}
      width={width}
      height={wordmarkHeight(width)}
      viewBox="0 0 343 80"
      role="img"
      aria-label="Quillbrook"
    >
      <g transform="translate(0 6) scale(0.75)">
        <MarkPaths />
      </g>
      <path class="qbk-brand-word" d={WORD} />
    </svg>
  );
}
