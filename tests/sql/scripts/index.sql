-- Indexes made and dropped; the primary key of a table.
CREATE TABLE Pecas (Cinsc INTEGER, Seq SMALLINT, Formato CHAR(3), Material VARCHAR(100));
INSERT INTO Pecas VALUES (1, 1, 'FIL', 'filme.mp4');
INSERT INTO Pecas VALUES (1, 2, 'JOR', 'Jornal.pdf');
INSERT INTO Pecas VALUES (2, 1, 'jor', 'outro.PDF');
CREATE INDEX PorFormato ON Pecas (Formato DESC, Seq) COMPRESS DUPBYTE;
SELECT Formato, Seq FROM Pecas ORDER BY Formato DESC, Seq;
CREATE INDEX PorFormato ON Pecas (Cinsc);
CREATE INDEX IF NOT EXISTS PorFormato ON Pecas (Cinsc);
CREATE UNIQUE NOCASE INDEX PorMaterial ON Pecas (Material);
CREATE NOCASE UNIQUE INDEX PorMaterialCaso ON Pecas (Material, Formato);
INSERT INTO Pecas VALUES (3, 1, 'FIL', 'FILME.mp4');
CREATE UNIQUE INDEX PorNada ON Pecas (Nada);
DROP INDEX Pecas.PorFormato;
DROP INDEX Pecas.PorFormato;
DROP INDEX IF EXISTS Pecas.PorFormato;
-- The primary key: added, refused over an existing one, dropped.
ALTER TABLE Pecas ADD PRIMARY KEY (Cinsc, Seq);
INSERT INTO Pecas VALUES (2, 1, 'RAD', 'radio.mp3');
ALTER TABLE Pecas ADD PRIMARY KEY (Cinsc);
ALTER TABLE Pecas REDEFINE PRIMARY KEY (Cinsc DESC, Seq DESC);
SELECT Cinsc, Seq FROM Pecas;
DROP INDEX Pecas.PRIMARY;
DROP INDEX IF EXISTS Pecas.PRIMARY;
INSERT INTO Pecas VALUES (2, 1, 'RAD', 'radio.mp3');
SELECT Cinsc, Seq, Formato FROM Pecas;
DROP TABLE Pecas;
