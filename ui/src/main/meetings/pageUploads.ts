// One set of uploaded ids and upload flights for the page, which outlives
// the meetings screen's mounts.
import { endpoints } from '../../ui';
import { createMeetingUploads, defaultUploadPeers, type MeetingUploads } from './uploads';

let pageUploads: MeetingUploads | null = null;
export const uploadPeers = defaultUploadPeers(() => endpoints().backendUrl);
export function uploads(): MeetingUploads {
  pageUploads ??= createMeetingUploads(uploadPeers);
  return pageUploads;
}
