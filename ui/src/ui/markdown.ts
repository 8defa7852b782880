// Markdown written by a model (meeting notes, copilot answers), made safe to
// show: standard syntax without extensions, raw HTML shown as text, links
// kept only for web and mail addresses, the result cleaned once more, and
// clicks on links handed to the page's external opener so that a link can
// never navigate the view itself.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import MarkdownIt from 'markdown-it';

const SAFE_LINK = /^(?:https?:|mailto:)/i;

const md = new MarkdownIt('commonmark', { html: false, linkify: false, typographer: false });
// Pictures would load from anywhere the text names; the page policy refuses them anyway.
md.disable('image');
md.validateLink = (url: string) => SAFE_LINK.test(url.trim());

let purifier: Purifier | null = null;

function purify(): Purifier {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.addHook('afterSanitizeAttributes', (node) => {
      if (node.nodeName !== 'A') return;
      const href = node.getAttribute('href') ?? '';
      if (!SAFE_LINK.test(href.trim())) node.removeAttribute('href');
      node.removeAttribute('target');
      node.setAttribute('rel', 'noopener noreferrer');
    });
  }
  return purifier;
}

/** The text as clean HTML (no style attributes, scripts, frames, pictures or unsafe links). */
export function renderMarkdown(text: string): string {
  const html = md.render(text ?? '');
  return purify().sanitize(html, {
    FORBID_TAGS: ['style', 'img', 'form', 'input', 'iframe', 'svg', 'math'],
    FORBID_ATTR: ['style', 'target'],
    ALLOWED_URI_REGEXP: SAFE_LINK,
  }) as unknown as string;
}

/**
 * Click and auxiliary-click handler for a container of rendered Markdown:
 * a link never navigates; its address goes to `open` (the page's external
 * opener, which decides whether it may leave the window at all).
 */
export function markdownLinkHandler(open: (href: string) => void): (e: MouseEvent) => void {
  return (e: MouseEvent) => {
    const target = e.target as Element | null;
    const link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute('href');
    if (href && SAFE_LINK.test(href.trim())) open(href.trim());
  };
}
