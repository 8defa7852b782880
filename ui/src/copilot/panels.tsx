// What the copilot window shows: the answer area (suggested answer, its
// question, earlier answers), the live transcript column, the concept
// cards and the ask panel. State lives in the store; these only render it
// and pass the user's actions back.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { markdownLinkHandler, renderMarkdown } from '../ui/markdown';
import { openExternal } from '../main/external';
import { hasAnswerSections, normalizeBullets, parseAnswerSections, SECTION_LABELS, sectionNumber, bulletText } from './answerText';
import type { AskMessage } from './ask';
import type { ConceptEntry } from './concepts';
import { Icon } from './icons';
import type { CopilotState, EarlierAnswer } from './store';

/** Pixels away from the newest end that count as "scrolled away". */
const AWAY_PX = 60;

const openLink = (href: string) => {
  openExternal(href).catch((e) => console.warn('[copilot] link refused:', e instanceof Error ? e.message : String(e)));
};

export function Markdown({ text, compact }: { text: string; compact: boolean }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  const onClick = useMemo(() => markdownLinkHandler(openLink), []);
  return (
    <div
      class={`cp-md ${compact ? 'cp-md-compact' : 'cp-md-full'}`}
      onClick={onClick}
      onAuxClick={onClick}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

export function StreamCursor() {
  return <span class="cp-stream-cursor" aria-hidden="true" />;
}

function SectionText({ text }: { text: string }) {
  return (
    <>
      {text.split('\n').map((line, i) => {
        const bullet = bulletText(line);
        return bullet !== null ? (
          <div key={i} class="cp-bullet-row">
            <span class="cp-bullet-dot" />
            <span>{bullet}</span>
          </div>
        ) : (
          <div key={i} class="cp-section-line">
            {line}
          </div>
        );
      })}
    </>
  );
}

export function StructuredAnswer({ text, animated }: { text: string; animated: boolean }) {
  const sections = parseAnswerSections(text);
  return (
    <div data-structured="">
      {sections.map((s, i) =>
        s.type === 'plain' ? (
          <p key={i} class="cp-plain">
            {s.text}
          </p>
        ) : (
          <div
            key={i}
            class={`cp-section${animated ? ' cp-rise' : ''}`}
            data-section={s.type}
            style={animated ? { animationDelay: `${50 * i}ms` } : undefined}
          >
            <div class="cp-section-head">
              <span class="cp-badge">{sectionNumber(i)}</span>
              <span>{SECTION_LABELS[s.type]}</span>
            </div>
            <SectionText text={s.text} />
          </div>
        ),
      )}
    </div>
  );
}

function AnswerBody({ text, compact, animated }: { text: string; compact: boolean; animated: boolean }) {
  return hasAnswerSections(text) ? (
    <StructuredAnswer text={text} animated={animated} />
  ) : (
    <Markdown text={normalizeBullets(text)} compact={compact} />
  );
}

export function AnswerCard(props: { title: string; meta?: string; compact: boolean; animated: boolean; children: ComponentChildren; data?: string }) {
  return (
    <div class={`cp-card${props.compact ? ' cp-compact' : ''}${props.animated ? ' cp-rise' : ''}`} data-card={props.data}>
      <div class="cp-card-title">
        <span>{props.title}</span>
        {props.meta && <span class="cp-card-meta">{props.meta}</span>}
      </div>
      {props.children}
    </div>
  );
}

function EarlierCard({ a, textSize }: { a: EarlierAnswer; textSize: number }) {
  return (
    <AnswerCard title="Earlier answer" meta={a.time} compact animated={false} data="earlier">
      <div style={{ fontSize: Math.max(11, textSize - 1) }}>
        {a.question && (
          <div class="cp-answered" style={{ fontSize: Math.max(10, textSize - 3) }}>
            <strong>Answered question</strong>
            {a.question}
          </div>
        )}
        <AnswerBody text={a.text} compact animated={false} />
        {a.cutOff && <CutOffNote text={a.cutOff} />}
      </div>
    </AnswerCard>
  );
}

/** Under an answer that stopped half way: what came is not the whole answer. */
function CutOffNote({ text }: { text: string }) {
  return (
    <p class="cp-cut-off" role="note" data-cut-off="">
      {text}
    </p>
  );
}

export function AnswerContent({ s, hotkey }: { s: CopilotState; hotkey: string }) {
  const showCard = s.answerText !== '' || s.writing;
  return (
    <div class={showCard ? '' : `cp-answer-content-empty${s.earlier.length === 0 ? ' cp-center' : ''}`} style={{ fontSize: s.textSize }}>
      {showCard ? (
        <AnswerCard key={s.answerKey} title="Suggested answer" meta={s.writing ? 'Writing…' : undefined} compact={false} animated data="current">
          {s.currentQuestion && <div class="cp-for">for “{s.currentQuestion.text}”</div>}
          {s.answerText !== '' ? (
            <AnswerBody text={s.answerText} compact={false} animated />
          ) : (
            <div class="cp-composing">Composing suggested answer...</div>
          )}
          {s.answerCutOff && <CutOffNote text={s.answerCutOff} />}
          {s.writing && <StreamCursor />}
        </AnswerCard>
      ) : (
        <div class="cp-empty-answer">
          <div class="cp-eyebrow">HERE WHEN YOU NEED IT</div>
          <h2>Stay in the conversation.</h2>
          <p>Your copilot follows along. When a question comes up, get a clear answer without losing your place.</p>
          <div class="cp-shortcut-hint">
            <span class="cp-keycap">{hotkey}</span>to suggest an answer
          </div>
        </div>
      )}
      {s.earlier.length > 0 && (
        <div data-earlier="">
          <div class="cp-earlier-head">
            Earlier AI Answers<span>{s.earlier.length}</span>
          </div>
          {s.earlier.map((a) => (
            <EarlierCard key={a.id} a={a} textSize={s.textSize} />
          ))}
        </div>
      )}
    </div>
  );
}

export function TranscriptPanel({ s, width }: { s: CopilotState; width: number }) {
  const body = useRef<HTMLDivElement>(null);
  const [away, setAway] = useState(false);
  const awayRef = useRef(false);
  const interview = s.mode === 'interview';
  const toNewest = (smooth: boolean) => {
    const el = body.current;
    if (!el) return;
    const top = interview ? 0 : el.scrollHeight;
    if (smooth && typeof el.scrollTo === 'function') el.scrollTo({ top, behavior: 'smooth' });
    else el.scrollTop = top;
  };
  useLayoutEffect(() => {
    if (!awayRef.current) toNewest(false);
  }, [s.transcript, s.currentQuestion, s.mode]);
  const onScroll = () => {
    const el = body.current;
    if (!el) return;
    const distance = interview ? el.scrollTop : el.scrollHeight - el.clientHeight - el.scrollTop;
    const next = distance > AWAY_PX;
    awayRef.current = next;
    setAway(next);
  };
  const question = s.currentQuestion && (
    <div class="cp-question-card" data-question-card="">
      <div class="cp-question-head">
        <strong>Question detected</strong>
        <span class="cp-entry-time">{s.currentQuestion.time}</span>
      </div>
      <div class="cp-question-text">“{s.currentQuestion.text}”</div>
    </div>
  );
  const entries = (interview ? [...s.transcript].reverse() : s.transcript).map((e) => (
    <div key={e.id} class="cp-entry" data-entry="">
      <div class="cp-entry-time">{e.time}</div>
      <div class="cp-entry-text">{e.text}</div>
    </div>
  ));
  return (
    <section class="cp-transcript" style={{ width: `min(${width}px, 25vw)` }} aria-label="Live transcript">
      <div class="cp-column-head">
        <span>Live transcript</span>
        <span class="cp-column-count">{s.transcript.length}</span>
      </div>
      <div class="cp-column-body" ref={body} onScroll={onScroll} data-transcript-body="">
        {s.transcript.length === 0 && <div class="cp-column-empty">The conversation will appear here as people speak.</div>}
        {interview ? (
          <>
            {question}
            {entries}
          </>
        ) : (
          <>
            {entries}
            {question}
          </>
        )}
      </div>
      {away && (
        <button
          type="button"
          class="cp-btn cp-jump"
          title="Scroll back to the newest transcript entry"
          onClick={() => {
            awayRef.current = false;
            setAway(false);
            toNewest(true);
          }}
        >
          <Icon name={interview ? 'arrowUp' : 'arrowDown'} size={14} />
          Jump to latest
        </button>
      )}
      <div class="cp-transcript-footer">
        {(s.status === 'listening' || s.status === 'transcribing') && (
          <>
            <span class="cp-listen-dot" />
            {s.status === 'listening' ? 'listening…' : 'transcribing…'}
          </>
        )}
      </div>
    </section>
  );
}

function ConceptCardView({ c, onToggle }: { c: ConceptEntry; onToggle: () => void }) {
  if (!c.expanded) {
    return (
      <button type="button" class="cp-concept-row" title={c.definition} aria-label={`Expand ${c.term}`} aria-expanded="false" onClick={onToggle}>
        <span class="cp-term-text">{c.term}</span>
        <span class="cp-row-time">{c.time}</span>
        <Icon name="chevronDown" size={14} />
      </button>
    );
  }
  return (
    <div class={`cp-concept-card${c.justMentioned ? ' cp-just' : ''}`} data-concept={c.term}>
      <div class="cp-concept-top">
        <span class="cp-term">
          {c.term}
          {c.justMentioned && (
            <svg class="cp-term-underline" viewBox="0 0 120 8" preserveAspectRatio="none" aria-hidden="true">
              <path d="M2 5 C 30 2 62 7 90 4 S 116 3 118 5" vector-effect="non-scaling-stroke" />
            </svg>
          )}
        </span>
        <button type="button" class="cp-btn cp-concept-collapse" title="Collapse" aria-label={`Collapse ${c.term}`} aria-expanded="true" onClick={onToggle}>
          <Icon name="chevronUp" size={14} />
        </button>
      </div>
      <div class="cp-concept-meta">
        {c.justMentioned && <span class="cp-just-badge">just mentioned</span>}
        <span>{c.time}</span>
      </div>
      <div class="cp-definition">{c.definition}</div>
      {c.bullets.map((b, i) => (
        <div key={i} class="cp-concept-bullet">
          <span>{b}</span>
        </div>
      ))}
    </div>
  );
}

export function ConceptsPanel(props: { cards: ConceptEntry[]; width: number; onToggle: (id: number) => void; onCollapse: () => void }) {
  return (
    <section class="cp-concepts" style={{ width: `min(${props.width}px, 25vw)` }} aria-label="Concepts">
      <div class="cp-column-head">
        <span>Concepts</span>
        {props.cards.length > 0 && <span class="cp-column-count">{props.cards.length}</span>}
      </div>
      <div class="cp-column-body">
        {props.cards.length === 0 && <div class="cp-column-empty">Terms from the conversation get a quick refresher card here as they come up.</div>}
        {props.cards.map((c) => (
          <ConceptCardView key={c.id} c={c} onToggle={() => props.onToggle(c.id)} />
        ))}
      </div>
      <div class="cp-concepts-footer">
        <button type="button" class="cp-btn cp-text-action" title="Collapse concepts" aria-label="Collapse concepts panel" onClick={props.onCollapse}>
          <Icon name="chevronsRight" size={14} />
          Collapse
        </button>
      </div>
    </section>
  );
}

function AskBubble({ m, textSize }: { m: AskMessage; textSize: number }) {
  const body =
    m.role === 'user' ? (
      m.text
    ) : m.text !== '' ? (
      <Markdown text={m.text} compact />
    ) : m.streaming ? (
      'thinking…'
    ) : m.error ? (
      ''
    ) : (
      '—'
    );
  return (
    <div class={`cp-msg cp-msg-${m.role}${m.error ? ' cp-msg-error' : ''}`} data-ask-role={m.role} data-ask-error={m.error ? '' : undefined}>
      <div class="cp-bubble" style={{ fontSize: Math.max(11, textSize - 1) }}>
        {body}
        {m.cutOff && <CutOffNote text={m.cutOff} />}
        {m.streaming && <StreamCursor />}
      </div>
      <span class="cp-msg-time">{m.time}</span>
    </div>
  );
}

export function AskPanel(props: {
  s: CopilotState;
  onToggle: () => void;
  onSend: (q: string) => void;
}) {
  const { s } = props;
  const [draft, setDraft] = useState('');
  const list = useRef<HTMLDivElement>(null);
  const away = useRef(false);
  const lastId = useRef<number | null>(null);
  const interview = s.mode === 'interview';
  const open = !s.askCollapsed && s.ask.length > 0;
  useLayoutEffect(() => {
    const last = s.ask[s.ask.length - 1];
    const isNew = last !== undefined && last.id !== lastId.current;
    lastId.current = last?.id ?? null;
    const el = list.current;
    if (el && (isNew || !away.current)) el.scrollTop = el.scrollHeight;
    away.current = false;
  }, [s.ask, open]);
  const send = () => {
    const q = draft.trim();
    if (q === '' || s.askWriting) return;
    setDraft('');
    props.onSend(q);
  };
  return (
    <div class={`cp-ask-panel${open ? ' cp-ask-open' : ''}`} data-ask-panel="">
      {s.ask.length > 0 && (
        <div class="cp-chat-heading">
          <span>Your conversation with Copilot</span>
          <button
            type="button"
            class="cp-btn cp-window"
            aria-label={s.askCollapsed ? 'Expand Ask AI panel' : 'Collapse Ask AI panel'}
            onClick={props.onToggle}
          >
            <Icon name={s.askCollapsed ? 'chevronUp' : 'chevronDown'} size={14} />
          </button>
        </div>
      )}
      {open && (
        <div
          class="cp-chat-list"
          ref={list}
          onScroll={() => {
            const el = list.current;
            if (el) away.current = el.scrollHeight - el.clientHeight - el.scrollTop > AWAY_PX;
          }}
        >
          {s.ask.map((m) => (
            <AskBubble key={m.id} m={m} textSize={s.textSize} />
          ))}
        </div>
      )}
      {!s.askCollapsed && s.suggested.length > 0 && (
        <div class="cp-chips">
          {s.suggested.map((q, i) => (
            <button
              key={i}
              type="button"
              class="cp-btn cp-chip"
              title="Send this question to the AI"
              disabled={s.askWriting}
              onClick={() => !s.askWriting && props.onSend(q)}
            >
              {q}
            </button>
          ))}
        </div>
      )}
      <div class="cp-composer-caption">
        <span>Ask Copilot</span>
        <span class="cp-caption-context">{interview ? 'Using your interview context' : 'Using your meeting context'}</span>
      </div>
      <div class="cp-composer">
        <input
          class="cp-ask-input"
          type="text"
          value={draft}
          placeholder={interview ? 'Ask anything about this interview…' : 'Ask anything about this meeting…'}
          aria-label="Ask the AI a question"
          onInput={(e) => setDraft((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              send();
            }
          }}
        />
        <button
          type="button"
          class="cp-btn cp-send"
          title="Send (Enter)"
          aria-label="Send question"
          disabled={s.askWriting || draft.trim() === ''}
          onClick={send}
        >
          <Icon name="send" size={16} />
        </button>
      </div>
    </div>
  );
}
