// Outline icons of the copilot window, stroked in the current text colour.
import type { JSX } from 'preact';
import { IconFrame } from '../widgets/IconFrame';

const paths = {
  arrowUpRight: <path d="M7 17L17 7M8 7h9v9" />,
  minimize: <path d="M5 12h14" />,
  close: <path d="M6 6l12 12M18 6L6 18" />,
  captions: (
    <>
      <rect x={3} y={5} width={18} height={14} rx={2} />
      <path d="M7 11h3M7 15h6M13 11h4M16 15h1" />
    </>
  ),
  bulb: <path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z" />,
  screen: (
    <>
      <rect x={3} y={4} width={18} height={12} rx={2} />
      <path d="M8 20h8M12 16v4" />
    </>
  ),
  sliders: <path d="M4 7h10M18 7h2M4 17h4M12 17h8M16 5v4M10 15v4" />,
  copyPlus: (
    <>
      <rect x={8} y={8} width={12} height={12} rx={2} />
      <path d="M16 4H6a2 2 0 0 0-2 2v10M14 11v6M11 14h6" />
    </>
  ),
  maximize: <path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" />,
  globe: (
    <>
      <circle cx={12} cy={12} r={9} />
      <path d="M3 12h18M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9c-2.5-2.7-3.8-5.7-3.8-9S9.5 5.7 12 3z" />
    </>
  ),
  chevronUp: <path d="M6 15l6-6 6 6" />,
  chevronDown: <path d="M6 9l6 6 6-6" />,
  chevronsRight: <path d="M6 7l5 5-5 5M13 7l5 5-5 5" />,
  send: <path d="M4 12l16-8-6 16-2.5-6.5z" />,
  arrowUp: <path d="M12 19V5M6 11l6-6 6 6" />,
  arrowDown: <path d="M12 5v14M6 13l6 6 6-6" />,
} satisfies Record<string, JSX.Element>;

export type IconName = keyof typeof paths;

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  return <IconFrame size={size}>{paths[name]}</IconFrame>;
}
