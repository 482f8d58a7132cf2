import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { navigateEvent } from '../shell/pageEvents';
import { takeSettingsScrollTarget } from '../shell/settingsScrollTarget';

/** A section's top stands this far below the column's top after a scroll to it. */
export const sectionTopGapPx = 12;
const ownScrollSettleMs = 600;
const sectionRetryMs = 100;
const sectionRetries = 10;
const openAtSectionTimesMs = [150, 400, 800];
const openAtSectionSettleMs = 1500;
const openAtTopTimesMs = [50, 100, 200, 400, 600, 800];
const openAtTopSettleMs = 1000;
const navigateScrollDelayMs = 200;
// Only the top 30 % of the column's height counts as in view.
const spyRootMargin = '0px 0px -70% 0px';

export interface SectionScroll {
  /** The highlighted navigation item's id; "" for none. */
  activeSection: string;
  scrollToSection: (id: string) => void;
}

/**
 * Where the settings column stands and which navigation item is highlighted: the opening
 * position, scrolls to a section, the scroll-spy, and navigation while the view is open.
 * `navIds` is the whole navigation list in its order; the first of its sections in view wins.
 */
export function useSectionScroll(
  columnRef: RefObject<HTMLElement | null>,
  navIds: readonly string[],
  initialSection: string | undefined,
): SectionScroll {
  const [activeSection, setActiveSection] = useState(initialSection ?? '');
  // The view's own scrolls under way. Each holds the flag for a while; scroll events while any
  // hold lasts are not the user's.
  const ownScrolls = useRef(0);
  const spyArmed = useRef(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  // The section the view last scrolled to. It is held at its place while the sections above it
  // grow or shrink as their data arrives, until the user scrolls by hand.
  const pinnedSection = useRef<string | null>(null);
  // Counts the scrolls asked for: by the opening, a click in the navigation or a navigation to the
  // view. A scheduled or retried scroll goes ahead only while no newer one has been asked for, so
  // the opening's late scrolls cannot take the view back from where the user has sent it.
  const scrollRequest = useRef(0);

  const later = useCallback((task: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      task();
    }, ms);
    timers.current.add(timer);
  }, []);

  const holdOwnScroll = useCallback(
    (ms: number) => {
      ownScrolls.current++;
      later(() => {
        ownScrolls.current--;
      }, ms);
    },
    [later],
  );

  const scrollToRequested = useCallback(
    (id: string, request: number) => {
      const attempt = (tries: number) => {
        if (!mounted.current || request !== scrollRequest.current) return;
        const section = document.querySelector<HTMLElement>(`[data-section="${CSS.escape(id)}"]`);
        const column = columnRef.current;
        if (section && column) {
          holdOwnScroll(ownScrollSettleMs);
          const offset = section.getBoundingClientRect().top - column.getBoundingClientRect().top;
          const top = Math.max(0, column.scrollTop + offset - sectionTopGapPx);
          column.scrollTo({ top, behavior: 'smooth' });
          pinnedSection.current = id;
          setActiveSection(id);
        } else if (section) {
          holdOwnScroll(ownScrollSettleMs);
          section.scrollIntoView({ behavior: 'smooth', block: 'start' });
          setActiveSection(id);
        } else if (tries < sectionRetries) {
          later(() => attempt(tries + 1), sectionRetryMs);
        } else {
          setActiveSection(id);
        }
      };
      attempt(0);
    },
    [columnRef, holdOwnScroll, later],
  );

  const scrollToSection = useCallback(
    (id: string) => scrollToRequested(id, ++scrollRequest.current),
    [scrollToRequested],
  );

  // Everything below is set up once, when the view opens.
  const opening = useRef({ initialSection, navIds, scrollToRequested });

  useEffect(() => {
    mounted.current = true;
    const { initialSection: section, navIds: ids, scrollToRequested: scrollTo } = opening.current;
    const column = columnRef.current;
    const openingRequest = ++scrollRequest.current;
    const toTop = () => {
      if (openingRequest !== scrollRequest.current) return;
      if (column && column.scrollTop !== 0) column.scrollTop = 0;
    };

    let frame: number | undefined;
    const visible = new Set<string>();
    let observer: IntersectionObserver | undefined;
    const onFirstHandScroll = () => {
      if (ownScrolls.current > 0) return;
      spyArmed.current = true;
      column?.removeEventListener('scroll', onFirstHandScroll);
    };
    const unpin = () => {
      pinnedSection.current = null;
    };
    // Keeps the pinned section where the view put it when the layout above it changes.
    const holdPinned = () => {
      const id = pinnedSection.current;
      if (!column || id === null) return;
      const section = column.querySelector<HTMLElement>(`[data-section="${CSS.escape(id)}"]`);
      if (!section) return;
      const offset = section.getBoundingClientRect().top - column.getBoundingClientRect().top;
      if (Math.abs(offset - sectionTopGapPx) <= 1) return;
      holdOwnScroll(ownScrollSettleMs);
      column.scrollTop = Math.max(0, column.scrollTop + offset - sectionTopGapPx);
    };
    const resizes = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(holdPinned);
    const handInput = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
    if (column) {
      observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const id = entry.target.getAttribute('data-section');
            if (id === null) continue;
            if (entry.isIntersecting) visible.add(id);
            else visible.delete(id);
          }
          if (!spyArmed.current) return;
          const first = ids.find((id) => visible.has(id));
          if (first !== undefined) setActiveSection(first);
        },
        { root: column, rootMargin: spyRootMargin, threshold: 0 },
      );
      for (const element of column.querySelectorAll('[data-section]')) {
        observer.observe(element);
        resizes?.observe(element);
      }
      column.addEventListener('scroll', onFirstHandScroll, { passive: true });
      for (const type of handInput) column.addEventListener(type, unpin, { passive: true });
    }

    spyArmed.current = false;
    if (section !== undefined) {
      holdOwnScroll(openAtSectionSettleMs);
      setActiveSection(section);
      for (const ms of openAtSectionTimesMs) later(() => scrollTo(section, openingRequest), ms);
    } else {
      holdOwnScroll(openAtTopSettleMs);
      setActiveSection('');
      toTop();
      frame = requestAnimationFrame(toTop);
      for (const ms of openAtTopTimesMs) later(toTop, ms);
    }

    const onNavigate = (event: Event) => {
      if ((event as CustomEvent).detail !== 'settings') return;
      spyArmed.current = false;
      const request = ++scrollRequest.current;
      const target = takeSettingsScrollTarget();
      if (target !== undefined) {
        later(() => scrollTo(target, request), navigateScrollDelayMs);
      } else {
        unpin();
        if (column) column.scrollTop = 0;
        setActiveSection('');
      }
    };
    window.addEventListener(navigateEvent, onNavigate);

    const pending = timers.current;
    return () => {
      mounted.current = false;
      if (frame !== undefined) cancelAnimationFrame(frame);
      observer?.disconnect();
      resizes?.disconnect();
      column?.removeEventListener('scroll', onFirstHandScroll);
      for (const type of handInput) column?.removeEventListener(type, unpin);
      window.removeEventListener(navigateEvent, onNavigate);
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
      ownScrolls.current = 0;
    };
  }, [columnRef, holdOwnScroll, later]);

  return { activeSection, scrollToSection };
}
