// Picture attachments shared by the goal composer, Quick Launch and the mission bar.
export { ImageAttachIcon } from './ImageAttachIcon';
export { ImageThumbnailStrip, type ImageThumbnailStripProps } from './ImageThumbnailStrip';
export { readImageDimensions, sniffImageType, validateImageBytes, type ImageCheck, type ImageType } from './imageBytes';
export { processImageFile, type AttachedImage } from './processImageFile';
export { makeImageId, useImageAttachments, type ImageAttachments, type ImageThumbnail } from './useImageAttachments';
