// Line icons of the Console and the Library.

import { base } from "../components/icons";

export const HeadphonesIcon = () => (
  <svg {...base}>
    <path d="M4 15v-3a8 8 0 0 1 16 0v3" />
    <rect x="3" y="14" width="4" height="6" rx="1.5" />
    <rect x="17" y="14" width="4" height="6" rx="1.5" />
  </svg>
);

export const StarIcon = ({ filled }: { filled: boolean }) => (
  <svg {...base} width={14} height={14}>
    <path
      d="m12 3 2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z"
      fill={filled ? "currentColor" : "none"}
    />
  </svg>
);

export const DotsIcon = () => (
  <svg {...base} width={14} height={14}>
    <circle cx="5" cy="12" r="1.4" fill="currentColor" stroke="none" />
    <circle cx="12" cy="12" r="1.4" fill="currentColor" stroke="none" />
    <circle cx="19" cy="12" r="1.4" fill="currentColor" stroke="none" />
  </svg>
);

export const SearchIcon = () => (
  <svg {...base} width={14} height={14}>
    <circle cx="11" cy="11" r="6.5" />
    <path d="m20 20-4.2-4.2" />
  </svg>
);

export const SortIcon = () => (
  <svg {...base} width={14} height={14}>
    <path d="M4 6h12M4 12h9M4 18h6M18 9v11m0 0-3-3m3 3 3-3" />
  </svg>
);

export const CheckIcon = () => (
  <svg {...base} width={14} height={14}>
    <path d="m5 12 5 5 9-10" />
  </svg>
);

export const DownloadIcon = () => (
  <svg {...base}>
    <path d="M12 4v11m0 0-4.5-4.5M12 15l4.5-4.5M5 20h14" />
  </svg>
);

export const CableIcon = () => (
  <svg {...base}>
    <path d="M7 3v5M11 3v5M5 8h8v3a4 4 0 0 1-8 0zM9 15v2a4 4 0 0 0 4 4h2a4 4 0 0 0 4-4V9" />
  </svg>
);
