// The four editors under the setup (About me, Résumé, Company, Project) tied
// to where their texts live: the profile for the first two, the settings
// record for the others.
import { editorStatus, type EditorId } from './model';
import type { InterviewProfile } from './useInterviewProfile';
import type { SetupTexts } from './useSetupTexts';

export interface EditorBinding {
  text: string;
  onInput: (v: string) => void;
  /** The line under the editor. */
  status: string;
  saving: boolean;
  dirty: boolean;
  onSave: () => void;
}

export function editorTexts(profile: InterviewProfile, texts: SetupTexts): Record<EditorId, string> {
  return { aboutMe: profile.aboutMe, resume: profile.resume, company: texts.company.text, project: texts.project.text };
}

export function editorBinding(id: EditorId, profile: InterviewProfile, texts: SetupTexts): EditorBinding {
  const { company, project } = texts;
  const text = editorTexts(profile, texts)[id];
  const onInput: Record<EditorId, (v: string) => void> = { aboutMe: profile.editAboutMe, resume: profile.editResume, company: company.setText, project: project.setText };
  return {
    text,
    onInput: onInput[id],
    status: editorStatus(id, {
      profileLoaded: profile.loaded,
      profileJustSaved: profile.justSaved,
      profileReady: profile.ready,
      justSaved: id === 'company' ? company.justSaved : project.justSaved,
      text,
    }),
    saving: id === 'company' ? company.saving : id === 'project' ? project.saving : profile.saving,
    dirty: id === 'company' ? company.dirty : id === 'project' ? project.dirty : profile.dirty,
    onSave: () => void (id === 'company' ? company.save() : id === 'project' ? project.save() : profile.save()),
  };
}
