// The open recap's toolbar: copy all, share and open in the browser (both
// upload the meeting first, once per meeting for the page), open the saved
// file, and rename.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import { endpoints, hostedPage } from '../../ui';
import { openExternal, siteUrl } from '../external';
import { failureText, meetingMarkdown, meetingWebPath, type MeetingFull } from './model';
import { uploads } from './pageUploads';
import { hostedRecapPeers, type RecapPeers } from './recap';
import { useAlive, useLatest } from './useLatest';
import type { MeetingLibrary } from './useMeetingLibrary';
import type { OpenMeeting } from './useOpenMeeting';

export interface RecapActions {
  peers: RecapPeers;
  /** The open meeting's hosted id, uploading it first when needed. */
  ensureUploaded(): Promise<string | null>;
  /** "Copied" shows for a moment after a copy. */
  copied: boolean;
  copyAll(id: string): void;
  openOnWeb(id: string, fallback: string): void;
  openFile(id: string): void;
  /** The meeting whose name field is open, with its text. */
  renaming: { id: string; text: string } | null;
  editName(next: { id: string; text: string } | null): void;
  commitRename(): void;
}

export interface RecapActionDeps {
  email: { current: string };
  setError(text: string | null): void;
  open: OpenMeeting;
  library: MeetingLibrary;
}

export function useRecapActions({ email, setError, open, library }: RecapActionDeps): RecapActions {
  const [copied, setCopied] = useState(false);
  const [renaming, setRenaming, renamingRef] = useLatest<{ id: string; text: string } | null>(null);
  const alive = useAlive();
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const peers = useMemo(() => hostedRecapPeers(hostedPage, () => email.current, () => endpoints().backendUrl), []);

  const ensureUploaded = async (): Promise<string | null> => {
    const id = open.openRef.current;
    if (!id) return null;
    const current = open.loadedRef.current;
    const rec = current && current.meeting_id === id ? current : await command('get_meeting', { meetingId: id });
    return uploads().ensureMeetingUploaded(id, rec, email.current, setError);
  };

  const withRecord = async (id: string, fallback: string, then: (rec: MeetingFull) => Promise<void>) => {
    try {
      await then(await command('get_meeting', { meetingId: id }));
    } catch (e) {
      setError(failureText(e, fallback));
    }
  };
  const copyAll = (id: string) =>
    withRecord(id, 'Failed to copy meeting', async (rec) => {
      try {
        await navigator.clipboard.writeText(meetingMarkdown(rec));
      } catch {
        return;
      }
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => alive.current && setCopied(false), 1500);
    });
  const openOnWeb = (id: string, fallback: string) =>
    withRecord(id, fallback, async (rec) => {
      const hosted = await uploads().ensureMeetingUploaded(id, rec, email.current, setError);
      if (!hosted) return;
      openExternal(siteUrl(meetingWebPath(hosted))).catch((e) => console.warn('[meeting] could not open the web page:', errorText(e)));
    });
  const openFile = async (id: string) => {
    try {
      await command('open_meeting_file', { meetingId: id });
    } catch (e) {
      setError(failureText(e, 'Failed to open file'));
    }
  };
  // Read through the ref: Escape closes the field first, so the blur that
  // follows its removal finds nothing to commit.
  const commitRename = async () => {
    const r = renamingRef.current;
    if (!r) return;
    const title = r.text.trim();
    if (title === '') {
      setRenaming(null);
      return;
    }
    try {
      await command('rename_meeting', { meetingId: r.id, newTitle: title });
      setRenaming(null);
      library.retitle(r.id, title);
      open.retitle(r.id, title);
    } catch (e) {
      setError(failureText(e, 'Failed to rename meeting'));
    }
  };

  return {
    peers,
    ensureUploaded,
    copied,
    copyAll: (id) => void copyAll(id),
    openOnWeb: (id, fallback) => void openOnWeb(id, fallback),
    openFile: (id) => void openFile(id),
    renaming,
    editName: setRenaming,
    commitRename: () => void commitRename(),
  };
}
