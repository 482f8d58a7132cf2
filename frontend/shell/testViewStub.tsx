import type { ReactNode } from 'react';

/** A view reduced to its accessible name, for tests of the frame around it. */
export function ViewStub({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section aria-label={title}>
      <h1>{title}</h1>
      {children}
    </section>
  );
}
