// Stand-in of the update dialog: it checks for nothing yet, so it never opens.
export function UpdateDialog() {
  return null;
}
