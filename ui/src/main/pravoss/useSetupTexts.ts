// The setup's texts kept in the settings record: what the interview is for,
// the company notes and the project notes, read once when the screen mounts
// (the project cut to its limit).
import { useEffect } from 'preact/hooks';
import { command } from '../../shell';
import { PROJECT_LIMIT } from './model';
import { useSettingText, type SettingText } from './useSettingText';

export interface SetupTexts {
  job: SettingText;
  company: SettingText;
  project: SettingText;
}

export function useSetupTexts(setError: (s: string) => void): SetupTexts {
  const job = useSettingText('last_job_description', 'The job description could not be saved: ', setError);
  const company = useSettingText('last_company', 'The company notes could not be saved: ', setError);
  const project = useSettingText('last_project', 'The project notes could not be saved: ', setError);

  useEffect(() => {
    let mounted = true;
    command('load_config').then(
      (raw) => {
        if (!mounted || !raw || typeof raw !== 'object') return;
        const str = (v: unknown) => (typeof v === 'string' ? v : '');
        job.load(str(raw.last_job_description));
        company.load(str(raw.last_company));
        project.load(str(raw.last_project).slice(0, PROJECT_LIMIT));
      },
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, []);

  return { job, company, project };
}
