// Starts the hosted-service stand-in in this process for one test file.
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';

export interface Standin {
  url: string;
  anonKey: string;
  mintSession(email: string, o?: { expiresIn?: number; password?: string }): {
    access_token: string;
    refresh_token: string;
    expires_at: number;
    user: { id: string; email: string };
  };
  addUser(email: string, password: string): { id: string; email: string };
  insertRows(table: string, rows: unknown): Record<string, unknown>[];
  rows(table: string): Record<string, unknown>[];
  failNext(prefix: string, status: number, body: unknown, count?: number, method?: string | null): void;
  requests(): { method: string; path: string; search: string }[];
  close(): Promise<void>;
}

export function start(): Promise<Standin> {
  return startStandin({ port: 0 });
}

export function countRequests(s: Standin, path: string, search = ''): number {
  return s.requests().filter((r) => r.path === path && r.search.includes(search)).length;
}
