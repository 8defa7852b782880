// The ui chunk: platform capabilities, shared styles, and the hosted
// service client with its table helpers.
import './ui.css';

export * from './capabilities';
export * from './styles';
export {
  createHostedPage,
  decodeJwtClaims,
  getValidSession,
  hostedClient,
  hostedPage,
  hydrateSessionFromNative,
  pageSessionRole,
  readNativeTokens,
  secondsLeft,
} from './hosted';
export type { HostedConfig, HostedPage, NativeTokens, RefreshResult, SessionRole } from './hosted';
export * from './tables';
export { endpoints } from '../config/endpoints';
export type { Endpoints } from '../config/endpoints';
export * from './announce';
export { useDialog } from './dialog';
export { Question } from './question';
export type { QuestionProps } from './question';
export type { DialogOptions } from './dialog';
export { oneAtATime, useOneAtATime } from './oneAtATime';
export type { Guarded } from './oneAtATime';
export { useEditable } from './editable';
export type { Editable } from './editable';
