// Copies the custom vocabulary to the user's account on the backend, so that
// it follows the user to other installations.
import type { Session } from '@supabase/supabase-js';
import { endpoints, getValidSession } from '../ui';

export interface VocabularySyncDeps {
  getSession: () => Promise<Session | null>;
  backendUrl: string;
  fetch: typeof fetch;
}

export async function syncVocabulary(terms: string[], deps: Partial<VocabularySyncDeps> = {}): Promise<void> {
  const getSession = deps.getSession ?? (() => getValidSession());
  const backendUrl = deps.backendUrl ?? endpoints().backendUrl;
  const doFetch = deps.fetch ?? fetch;
  const session = await getSession();
  const email = session?.user?.email;
  if (!session || !email) throw new Error('syncVocabulary: no active session');
  const res = await doFetch(`${backendUrl}/api/account/vocabulary`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Email': email, 'X-Token': session.access_token },
    body: JSON.stringify({ terms }),
  });
  if (res.status < 200 || res.status > 299) {
    let body = '';
    try {
      body = await res.text();
    } catch {
      body = '';
    }
    throw new Error(`syncVocabulary: request failed (${res.status}): ${body}`);
  }
}
