// Up to three pictures for a composer, from a file picker, a paste or a drop, each checked by its
// bytes and re-encoded as a JPEG. Placeholders of additions in flight count against the three
// slots and are paired with their results by id, so overlapping additions and removals stay sound.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { maxImages } from './imageBytes';
import { type AttachedImage, processImageFile } from './processImageFile';

export interface ImageThumbnail {
  id: string;
  thumbnailUrl: string;
  originalName: string;
  loading: boolean;
}

export interface ImageAttachments {
  images: AttachedImage[];
  thumbnails: ImageThumbnail[];
  processing: boolean;
  error: string | null;
  openFilePicker: () => void;
  handlePaste: (event: ClipboardEvent) => boolean;
  handleDragOver: (event: DragEvent) => void;
  handleDrop: (event: DragEvent) => void;
  removeImage: (id: string) => void;
  clearImages: () => void;
  canAddImage: boolean;
}

interface Entry {
  id: string;
  image: AttachedImage | null; // null while its picture is processed
}

let imageCounter = 0;

/** "img-<ms>-<n>", the counter shared by the whole page. */
export function makeImageId(): string {
  imageCounter += 1;
  return `img-${Date.now()}-${imageCounter}`;
}

const pickerAccept = 'image/png,image/jpeg,image/webp,image/gif';

function readClipboardImage(event: ClipboardEvent): File | null {
  const items = Array.from(event.clipboardData?.items ?? []);
  if (items.some((item) => item.kind === 'string' && item.type.startsWith('text/'))) return null;
  const pictures = items.filter((item) => item.kind === 'file' && item.type.startsWith('image/'));
  return pictures.length > 0 ? pictures[pictures.length - 1]!.getAsFile() : null;
}

function readDroppedImages(event: DragEvent): File[] {
  const collected: File[] = [];
  for (const file of Array.from(event.dataTransfer?.files ?? [])) {
    if (collected.length === maxImages) break;
    if (file.type.startsWith('image/')) collected.push(file);
  }
  return collected;
}

// Entries stay in the order they were added; finished ones show first, placeholders after, so the
// k-th finished thumbnail is the k-th image.
function ordered(entries: readonly Entry[]): Entry[] {
  return [...entries.filter((entry) => entry.image), ...entries.filter((entry) => !entry.image)];
}

export function useImageAttachments(): ImageAttachments {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [running, setRunning] = useState(0);
  const [error, setError] = useState<string | null>(null);
  // Mirrors `entries` at once, so two additions in one tick see each other's placeholders.
  const entriesRef = useRef<Entry[]>([]);
  const mountedRef = useRef(true);
  const inputRef = useRef<HTMLInputElement | null>(null);

  const commit = useCallback((next: Entry[]) => {
    entriesRef.current = next;
    setEntries(next);
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      for (const entry of entriesRef.current) if (entry.image) URL.revokeObjectURL(entry.image.thumbnailUrl);
    };
  }, []);

  const addImageFiles = useCallback(
    async (files: readonly File[]) => {
      if (files.length === 0) return;
      const free = maxImages - entriesRef.current.length;
      if (free <= 0) {
        setError(`Maximum ${maxImages} images allowed.`);
        return;
      }
      const taken = files.slice(0, free);
      const placeholders = taken.map((): Entry => ({ id: makeImageId(), image: null }));
      setRunning((count) => count + 1);
      setError(null);
      commit([...entriesRef.current, ...placeholders]);

      const results: Array<AttachedImage | null> = [];
      for (const file of taken) {
        const result = await processImageFile(file, file.name);
        if (result.ok) results.push(result.image);
        else {
          results.push(null);
          if (mountedRef.current) setError(result.error);
        }
      }
      if (!mountedRef.current) {
        for (const image of results) if (image) URL.revokeObjectURL(image.thumbnailUrl);
        return;
      }
      const next: Entry[] = [];
      for (const entry of entriesRef.current) {
        const index = placeholders.findIndex((placeholder) => placeholder.id === entry.id);
        if (index < 0) next.push(entry);
        else if (results[index]) next.push({ id: entry.id, image: results[index] });
      }
      // A placeholder removed meanwhile drops its result.
      placeholders.forEach((placeholder, index) => {
        const image = results[index];
        if (image && !next.some((entry) => entry.id === placeholder.id)) URL.revokeObjectURL(image.thumbnailUrl);
      });
      commit(next);
      setRunning((count) => count - 1);
    },
    [commit],
  );

  const canAddImage = entries.filter((entry) => entry.image).length < maxImages;

  const openFilePicker = useCallback(() => {
    if (!canAddImage) return;
    if (!inputRef.current) {
      const input = document.createElement('input');
      input.type = 'file';
      input.accept = pickerAccept;
      input.multiple = true;
      input.style.display = 'none';
      document.body.appendChild(input);
      inputRef.current = input;
    }
    const input = inputRef.current;
    input.onchange = () => {
      const files = Array.from(input.files ?? []);
      // Cleared so that choosing the same file again counts as a change.
      input.value = '';
      void addImageFiles(files);
    };
    input.click();
  }, [addImageFiles, canAddImage]);

  const handlePaste = useCallback(
    (event: ClipboardEvent) => {
      if (!canAddImage) return false;
      const file = readClipboardImage(event);
      if (!file) return false;
      event.preventDefault();
      void addImageFiles([file]);
      return true;
    },
    [addImageFiles, canAddImage],
  );

  const handleDragOver = useCallback(
    (event: DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.dataTransfer) event.dataTransfer.dropEffect = canAddImage ? 'copy' : 'none';
    },
    [canAddImage],
  );

  const handleDrop = useCallback(
    (event: DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (!canAddImage) return;
      const files = readDroppedImages(event);
      if (files.length > 0) void addImageFiles(files);
    },
    [addImageFiles, canAddImage],
  );

  const removeImage = useCallback(
    (id: string) => {
      const entry = entriesRef.current.find((candidate) => candidate.id === id);
      if (entry) {
        if (entry.image) URL.revokeObjectURL(entry.image.thumbnailUrl);
        commit(entriesRef.current.filter((candidate) => candidate.id !== id));
      }
      setError(null);
    },
    [commit],
  );

  const clearImages = useCallback(() => {
    for (const entry of entriesRef.current) if (entry.image) URL.revokeObjectURL(entry.image.thumbnailUrl);
    commit([]);
    setError(null);
  }, [commit]);

  const images = useMemo(() => entries.flatMap((entry) => (entry.image ? [entry.image] : [])), [entries]);
  const thumbnails = useMemo(
    () =>
      ordered(entries).map(
        (entry): ImageThumbnail => ({
          id: entry.id,
          thumbnailUrl: entry.image?.thumbnailUrl ?? '',
          originalName: entry.image?.originalName ?? '',
          loading: !entry.image,
        }),
      ),
    [entries],
  );

  return {
    images,
    thumbnails,
    processing: running > 0,
    error,
    openFilePicker,
    handlePaste,
    handleDragOver,
    handleDrop,
    removeImage,
    clearImages,
    canAddImage,
  };
}
