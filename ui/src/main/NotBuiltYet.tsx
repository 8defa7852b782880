// The stand-in body of a screen whose work has not landed yet: it says so.
import { columnStyle, ledeStyle, pageTitleStyle, screenStyle } from '../ui';

export function NotBuiltYet({ title }: { title: string }) {
  return (
    <div style={screenStyle}>
      <div class="qbk-fade" style={columnStyle}>
        <h1 style={pageTitleStyle}>{title}</h1>
        <p style={ledeStyle}>This screen is not built yet.</p>
      </div>
    </div>
  );
}
