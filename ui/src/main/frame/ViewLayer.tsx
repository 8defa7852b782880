// The layers of the workspace's view area: one per visited module screen and
// one for the other views, stacked; only the active one is shown and reachable.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

/** One full-size layer of the view area; inactive layers stay mounted but hidden and inert. */
export function ViewLayer({ active, label, children }: { active: boolean; label: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  const wasActive = useRef(active);
  useEffect(() => {
    if (active && !wasActive.current) ref.current?.focus({ preventScroll: true });
    wasActive.current = active;
  }, [active]);
  return (
    <div
      ref={ref}
      role="region"
      aria-label={label}
      aria-hidden={active ? undefined : true}
      inert={!active}
      tabIndex={-1}
      data-layer={label}
      data-active={active ? 'true' : 'false'}
      style={{
        position: 'absolute',
        inset: 0,
        display: 'flex',
        flexDirection: 'column',
        outline: 'none',
        opacity: active ? 1 : 0,
        pointerEvents: active ? 'auto' : 'none',
        zIndex: active ? 2 : 1,
        transform: active ? 'none' : 'translateY(-4px)',
        transition: 'opacity 280ms cubic-bezier(0.22, 1, 0.36, 1), transform 180ms cubic-bezier(0.22, 1, 0.36, 1)',
      }}
    >
      {children}
    </div>
  );
}
