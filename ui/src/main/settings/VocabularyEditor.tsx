// The custom vocabulary as chips with a field that adds a term on Enter, a
// comma or leaving the field. The list belongs to AppRoot; every change hands
// it the whole new list.
import { useState } from 'preact/hooks';
import { FONT_SANS, palette } from '../../theme';
import { mutedTextStyle, pillButtonStyle } from '../../ui';
import { addTerm, VOCABULARY_LIMIT } from './hotkeyModel';

export function VocabularyEditor({ terms, onChange }: { terms: string[]; onChange: (terms: string[]) => void }) {
  const [pending, setPending] = useState('');

  const commit = () => {
    const next = addTerm(terms, pending);
    setPending('');
    if (next !== terms) onChange(next);
  };

  return (
    <div data-part="vocabulary" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {terms.length > 0 && (
        <ul style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexWrap: 'wrap', gap: 6, maxHeight: 124, overflowY: 'auto' }}>
          {terms.map((t) => (
            <li
              key={t}
              data-term={t}
              style={{ display: 'inline-flex', alignItems: 'center', gap: 4, height: 28, padding: '0 4px 0 11px', border: `1px solid ${palette.line2}`, borderRadius: 999, fontSize: 13 }}
            >
              {t}
              <button
                type="button"
                class="qbk-icon-btn"
                aria-label={`Remove ${t}`}
                onClick={() => onChange(terms.filter((x) => x !== t))}
                style={{ width: 20, height: 20, border: 'none', borderRadius: 10, cursor: 'pointer', padding: 0 }}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <div class="qbk-field" style={{ flex: '1 1 auto', height: 36, display: 'flex', alignItems: 'center', padding: '0 14px', border: `1px solid ${palette.line2}`, borderRadius: 999, background: palette.paper }}>
          <input
            type="text"
            aria-label="Add a vocabulary term"
            placeholder="Type a term and press Enter"
            spellcheck={false}
            value={pending}
            onInput={(e) => setPending((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ',') {
                e.preventDefault();
                commit();
              } else if (e.key === 'Backspace' && pending === '' && terms.length > 0) {
                onChange(terms.slice(0, -1));
              }
            }}
            onBlur={commit}
            style={{ width: '100%', border: 'none', background: 'transparent', color: palette.ink, fontFamily: FONT_SANS, fontSize: 14 }}
          />
        </div>
        {terms.length > 0 && (
          <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 28 }} onClick={() => onChange([])}>
            Remove all
          </button>
        )}
      </div>
      <span data-part="vocabulary-count" style={mutedTextStyle}>
        {terms.length} of {VOCABULARY_LIMIT} terms. They are kept on this computer and sent to the transcription server only when you dictate.
      </span>
    </div>
  );
}
