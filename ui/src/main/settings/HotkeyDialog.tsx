// Choosing the dictation key by pressing it. While capturing, a capture-phase
// listener on the window takes every key press before any other handler of
// the page (the dialog's focus trap included, so Tab is a key like the
// others), so the keys pressed never act on the page behind the dialog.
import { useEffect, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { FONT_SANS, listenForKeyCapture, palette } from '../../theme';
import { mutedTextStyle, pillButtonStyle, primaryPillStyle, useDialog } from '../../ui';
import { BulletList, KeyCaps } from '../frame/shared';
import { saveConfigKeys } from './configSave';
import { captureStep, HOTKEY_PRESETS, saveHotkey, typingKeyWarning, unsupportedKeyMessage } from './hotkeyModel';

export interface HotkeyDialogProps {
  onHotkeyChange: (key: string) => void;
  onConflict: (warning: string) => void;
  onClose: () => void;
}

export function HotkeyDialog({ onHotkeyChange, onConflict, onClose }: HotkeyDialogProps) {
  const [capturing, setCapturing] = useState(true);
  const [combo, setCombo] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  // After capturing, Escape closes the dialog through its focus trap.
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onCancel: onClose, initialFocus: box });

  useEffect(() => {
    if (!capturing) return;
    return listenForKeyCapture((e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = captureStep(e);
      if (step.kind === 'escape') onClose();
      else if (step.kind === 'partial') setCombo(step.combo);
      else {
        setCombo(step.combo);
        setError('');
        setCapturing(false);
      }
    });
  }, [capturing]);

  const unsupported = unsupportedKeyMessage(combo);
  const valid = combo !== '' && !combo.endsWith('...') && !unsupported;
  const warning = typingKeyWarning(combo);

  const save = async () => {
    if (!valid || saving) return;
    setError('');
    setSaving(true);
    const failure = await saveHotkey(
      combo,
      {
        checkConflict: (key) => command('check_hotkey_conflict', { key }),
        register: (key) => command('set_hotkey', { key }),
        store: (key) => saveConfigKeys({ hotkey: key }),
        errorText,
      },
      { onConflict, onHotkeyChange },
    );
    setSaving(false);
    if (failure) setError(failure);
    else onClose();
  };

  const choosePreset = (p: string) => {
    setCombo(p);
    setCapturing(false);
    setError('');
  };

  const parts = combo ? combo.split('+') : [];
  return (
    <div
      data-part="hotkey-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      style={{ position: 'fixed', inset: 0, zIndex: 50, background: 'rgba(0, 0, 0, 0.5)', padding: 24, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby="hotkey-dialog-title"
        tabIndex={-1}
        class="qbk-fade"
        data-part="hotkey-dialog"
        style={{
          outline: 'none',
          width: '100%',
          maxWidth: 400,
          padding: 24,
          display: 'flex',
          flexDirection: 'column',
          gap: 16,
          border: `1px solid ${palette.line2}`,
          borderRadius: 20,
          background: palette.panel,
          boxShadow: `0 24px 60px ${palette.shadow}`,
          fontFamily: FONT_SANS,
          color: palette.ink,
        }}
      >
        <h2 id="hotkey-dialog-title" style={{ margin: 0, fontSize: 16, fontWeight: 600 }}>
          Choose a dictation key
        </h2>
        <div
          aria-live="polite"
          data-part="combo"
          style={{ minHeight: 56, background: palette.panel2, borderRadius: 14, display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 10 }}
        >
          {parts.length ? (
            <span style={{ display: 'inline-flex', gap: 4 }}>
              <KeyCaps value={combo} />
            </span>
          ) : (
            <span style={mutedTextStyle}>Press the keys now…</span>
          )}
        </div>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {HOTKEY_PRESETS.map((p) => (
            <button
              key={p}
              type="button"
              class={p === combo ? undefined : 'qbk-pill'}
              aria-pressed={p === combo}
              data-preset={p}
              onClick={() => choosePreset(p)}
              style={{
                ...pillButtonStyle,
                height: 28,
                ...(p === combo ? { background: palette.active, border: `1px solid ${palette.ink}` } : { color: palette.ink2 }),
              }}
            >
              {p}
            </button>
          ))}
        </div>
        <div style={{ ...mutedTextStyle }}>
          <BulletList
            items={[
              'Use Ctrl or Alt with a typing key, or choose a function key.',
              'Ctrl, Alt or Shift on their own will not work.',
              'Some Ctrl or Alt plus letter shortcuts belong to the operating system and cannot be used.',
            ]}
          />
        </div>
        {warning && (
          <p role="status" data-part="typing-warning" style={{ margin: 0, color: palette.dangerInk, fontSize: 13.5 }}>
            {warning}
          </p>
        )}
        {(error || unsupported) && (
          <p role="alert" data-part="hotkey-error" style={{ margin: 0, color: palette.dangerInk, fontSize: 13.5 }}>
            {error || unsupported}
          </p>
        )}
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          {!capturing && (
            <button
              type="button"
              class="qbk-pill"
              style={pillButtonStyle}
              onClick={() => {
                setCombo('');
                setError('');
                setCapturing(true);
              }}
            >
              Press again
            </button>
          )}
          <span style={{ flex: '1 1 auto' }} />
          <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            data-action="save-hotkey"
            disabled={!valid || saving}
            onClick={() => void save()}
            style={{ ...primaryPillStyle, opacity: valid ? 1 : 0.5 }}
          >
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
